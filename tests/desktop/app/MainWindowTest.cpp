/*
 * Checks the main window on its own, with no model behind it: its title and size per role, what
 * closing does with and without a tray, and the quit shortcut, along with the tray icons and the
 * language of Qt's own dialogs. The trayAvailable hook decides whether there is a tray, so the
 * close tests do not depend on the desktop they run on. Where quitting matters, a test first acts
 * on the window and then runs the event loop for a limited time.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include "app/MainWindow.h"
#include "app/VeltranoApp.h"
#include "Patience.h"

using namespace veltrano;

namespace {

// Runs the event loop for a while; true when the application was asked to quit meanwhile.
bool quitWithin(int milliseconds) {
    bool quit = false;
    const auto connection = QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { quit = true; });
    QTimer::singleShot(milliseconds, [] { QCoreApplication::exit(2); });
    const int status = QApplication::exec();
    QObject::disconnect(connection);
    // aboutToQuit comes whenever the main loop ends, so the timer's exit(2) raises the flag too.
    // The status tells them apart: a quit leaves 0, the timeout 2.
    return quit && status == 0;
}

TEST(MainWindowTest, TitleIdentifierAndMinimumSizePerRole) {
    for (AppRole role : {AppRole::server, AppRole::client, AppRole::combined}) {
        MainWindow window(title(role));
        EXPECT_EQ(window.windowTitle().toStdString(), title(role));
        EXPECT_EQ(window.objectName(), "main");
        EXPECT_EQ(window.minimumSize(), QSize(960, 720));
    }
}

TEST(MainWindowTest, ClosedWithATrayItHidesAndTheApplicationRunsOn) {
    MainWindow window(title(AppRole::combined));
    window.trayAvailable = [] { return true; };
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, veltrano::testing::patienceMs));
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    // By default Qt quits once the last visible window closes, so the loop has to run a while to
    // show that this one does not.
    EXPECT_FALSE(quitWithin(300));
    window.bringForward();
    EXPECT_TRUE(window.isVisible());
}

TEST(MainWindowTest, ClosedWithoutATrayItIsMinimisedInstead) {
    MainWindow window(title(AppRole::client));
    window.trayAvailable = [] { return false; };
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, veltrano::testing::patienceMs));
    EXPECT_FALSE(window.close());
    // Qt counts a minimised window as visible, so only a hidden one would fail here.
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());
    EXPECT_FALSE(quitWithin(300));
    window.bringForward();
    EXPECT_FALSE(window.isMinimized());
}

// The chooser of the invitation export and import is Qt's own: prepared as the application is, it
// reads Portuguese.
TEST(MainWindowTest, QtsOwnDialogsSpeakPortuguese) {
    QFileDialog chooser(nullptr, QString(), QString(), QString());
    // A native chooser has no Qt labels or buttons to search.
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    chooser.show();
    QStringList texts;
    // The '&' marks a shortcut letter and can stand inside a word, which would spoil the
    // comparison.
    for (auto* label : chooser.findChildren<QLabel*>()) texts << label->text().remove('&');
    for (auto* button : chooser.findChildren<QAbstractButton*>()) texts << button->text().remove('&');
    for (const char* expected : {"Salvar", "Cancelar", "Nome do arquivo:"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected << ": " << texts.join(" | ").toStdString();
    chooser.close();
}

TEST(MainWindowTest, TrayIconsForEveryRole) {
    for (AppRole role : {AppRole::server, AppRole::client, AppRole::combined}) EXPECT_FALSE(trayIcon(role).isNull());
}

TEST(MainWindowTest, ControlQQuits) {
    MainWindow window(title(AppRole::combined));
    window.show();
    // A shortcut answers only in the active window.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, veltrano::testing::patienceMs));
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(quitWithin(veltrano::testing::patienceMs));
}

}  // namespace
