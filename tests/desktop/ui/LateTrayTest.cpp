// A tray that comes after the application, as at a login where the application starts before the
// desktop's panel: a virtual display of the test's own with no tray at first, then a tray (trayer)
// started and stopped by the test. The icon is clicked with the display's own pointer (XTest).
#include <gtest/gtest.h>

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

#include "app/MainWindow.h"
#include "app/TrayItem.h"

#include "DisplayTestMain.h"
#include "Patience.h"
#include "TrayHost.h"
#include "VirtualPointer.h"

using namespace veltrano;
using veltrano::testing::TrayHost;

namespace {

// Only a failing run waits this long.
constexpr int waitLimit = std::chrono::milliseconds(veltrano::testing::patience).count();

TEST(LateTrayTest, TheIconDocksInATrayThatComesLaterAndTheWindowIsHiddenOnlyWhileItIsThere) {
    VirtualPointer pointer;
    ASSERT_TRUE(pointer.usable()) << "no virtual display with XTest";
    MainWindow window(title(AppRole::client));
    QMenu menu;
    menu.addAction(QStringLiteral("Mostrar / Show"));
    TrayItem tray(AppRole::client, window, menu);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "a tray before the test started one";

    // No tray yet: a closed window would be lost, so it is minimised.
    EXPECT_FALSE(tray.docked());
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());
    window.bringForward();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isMinimized(); }, waitLimit));

    TrayHost host;
    ASSERT_TRUE(host.start());
    // Docked: the icon has left the display's corner for its place in the tray (top right).
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray.icon().geometry().isValid() && tray.icon().geometry().x() > 0; }, waitLimit))
        << "the icon did not dock in the tray that came after it";
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray.docked(); }, waitLimit));

    // Closed into the tray, and back with a click on the icon.
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    const QPoint icon = tray.icon().geometry().center();
    pointer.moveTo(icon.x(), icon.y());
    QTest::qWait(250);
    pointer.button(true, 1);
    QTest::qWait(80);
    pointer.button(false, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isVisible(); }, waitLimit)) << "the icon did not bring the window back";

    // The tray goes away (the panel quits or crashes): closing minimises again.
    host.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tray.docked(); }, waitLimit)) << "the icon still counts as docked";
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());

    // And a tray that comes back takes the icon again.
    TrayHost again;
    ASSERT_TRUE(again.start());
    EXPECT_TRUE(QTest::qWaitFor([&] { return tray.docked(); }, waitLimit)) << "the icon did not dock in the new tray";
}

}  // namespace

int main(int argc, char** argv) {
    veltrano::testing::DisplayTestSetup setup;
    setup.environment = [](const QTemporaryDir&) {
        // The icon docks into the display's tray, never into a desktop's tray service on a session bus.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    };
    return veltrano::testing::runDisplayTests(argc, argv, setup);
}
