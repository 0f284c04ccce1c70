// The tray icon's menu where a tray exists: a virtual display of the test's own (Xvfb) with a tray
// on it (trayer), both started here and stopped by their PIDs, the icon docked in that tray and its
// menu opened and clicked with the display's own pointer (XTest), as an operator's hand does.
#include <gtest/gtest.h>

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include "app/VeltranoApp.h"
#include "app/VeltranoModel.h"
#include "ui/DesktopMenu.h"

#include "DisplayTestMain.h"
#include "Patience.h"
#include "TrayHost.h"
#include "VirtualPointer.h"

using namespace veltrano;
using veltrano::testing::TrayHost;

namespace {

// The tray up, the icon docked; a menu opened or an entry taken. Each must come: only a failing run
// waits the suite's patience.
constexpr int trayLimit = veltrano::testing::patienceMs;
constexpr int menuLimit = veltrano::testing::patienceMs;

TrayHost* trayHost = nullptr;

std::vector<std::string> shownEntries(const QMenu& menu) {
    std::vector<std::string> texts;
    for (const QAction* action : menu.actions()) {
        if (action->isVisible() && !action->isSeparator()) texts.push_back(action->text().toStdString());
    }
    return texts;
}

class DesktopMenuTrayTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    Diagnostics diagnostics{folder.filePath("diagnostic.log").toStdString()};
    std::unique_ptr<VeltranoModel> model = std::make_unique<VeltranoModel>(
        AppRole::client, std::make_unique<Settings>(folder.filePath("settings.conf")), diagnostics, "invitation.tray-test");
    QMainWindow window;
    QMenu menu;
    DesktopMenu* entries = new DesktopMenu(*model, menu, [this] { window.show(); }, &menu);
    QSystemTrayIcon tray{trayIcon(AppRole::client)};
    VirtualPointer pointer;

    // The hand rests on the entry before it clicks, so the menu has it under the pointer.
    void click(const QPoint& global, int button) {
        pointer.moveTo(global.x(), global.y());
        QTest::qWait(250);
        pointer.button(true, button);
        QTest::qWait(80);
        pointer.button(false, button);
        QTest::qWait(80);
    }
};

TEST_F(DesktopMenuTrayTest, TheTrayIconsMenuHoldsTheEntriesAndLeadsBackToTheWindow) {
    ASSERT_TRUE(pointer.usable()) << "no virtual display with XTest";
    ASSERT_TRUE(trayHost && trayHost->running()) << "the tray host did not start";
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, trayLimit)) << "no tray on the display";
    window.resize(400, 300);
    tray.setContextMenu(&menu);
    tray.show();
    // Docked: the icon has left the display's corner for its place in the tray (top right).
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray.geometry().isValid() && tray.geometry().x() > 0; }, trayLimit))
        << "the icon was not docked";

    click(tray.geometry().center(), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, menuLimit)) << "the menu did not open";
    EXPECT_EQ(shownEntries(menu), (std::vector<std::string>{"TOLV VELTRANO Cliente", "Desconectado", "Mostrar / Show",
                                                            "Ocultar / Hide", "Conectar", "Settings", "Salvar preferências",
                                                            "Sair do aplicativo"}));
    EXPECT_FALSE(entries->connection().isEnabled()) << "no invitation to connect with";

    // The way back to a closed window.
    const QRect show = menu.actionGeometry(&entries->showEntry());
    click(menu.mapToGlobal(show.center()), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isVisible(); }, menuLimit));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !menu.isVisible(); }, menuLimit));

    // A state change while the menu is closed shows at the next opening.
    model->setTalkRequested(true);
    click(tray.geometry().center(), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, menuLimit));
    const auto texts = shownEntries(menu);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Transmitindo"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Encerrar transmissão"), texts.end());
    const QRect end = menu.actionGeometry(&entries->endTransmission());
    click(menu.mapToGlobal(end.center()), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model->talkRequested(); }, menuLimit));
    tray.hide();
}

}  // namespace

int main(int argc, char** argv) {
    veltrano::testing::DisplayTestSetup setup;
    setup.environment = [](const QTemporaryDir&) {
        // The icon docks into the display's tray, never into a desktop's tray service on a session bus.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    };
    setup.companion = []() -> std::shared_ptr<void> {
        auto host = std::make_shared<TrayHost>();
        if (!host->start()) {
            std::fprintf(stderr, "trayer did not start: install it (scripts/setup.sh)\n");
            return nullptr;
        }
        trayHost = host.get();
        return host;
    };
    return veltrano::testing::runDisplayTests(argc, argv, setup);
}
