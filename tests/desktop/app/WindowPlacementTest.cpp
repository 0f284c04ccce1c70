#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/MainWindow.h"
#include "app/Settings.h"
#include "app/WindowPlacement.h"
#include "Patience.h"

// Rectangles in failure messages as the stored form reads.
static void PrintTo(const QRect& rectangle, std::ostream* out) { *out << veltrano::geometryText(rectangle); }

using namespace veltrano;

namespace {

const QSize windowMinimum(MainWindow::minimumWidth, MainWindow::minimumHeight);

TEST(WindowPlacementTest, FirstOpenTakesThePreferredSizeWhereItFits) {
    const struct {
        const char* what;
        QRect available;
        QRect expected;
    } cases[] = {
        {"a large screen: centred", {0, 0, 1920, 1080}, {440, 100, 1040, 880}},
        {"a small screen: all of it", {0, 0, 1024, 768}, {0, 0, 1024, 768}},
        {"a second screen under a panel: within its area", {1920, 28, 1280, 772}, {2040, 28, 1040, 772}},
        {"a screen below the minimum: the minimum, from its corner", {0, 0, 800, 600}, {0, 0, 960, 720}},
    };
    for (const auto& given : cases) EXPECT_EQ(firstOpenGeometry(given.available, windowMinimum), given.expected) << given.what;
}

TEST(WindowPlacementTest, AKeptPlaceIsUsedOnlyWholeOnAScreenPresentNow) {
    const std::vector<QRect> screens{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    const struct {
        const char* what;
        QRect stored;
        bool used;
    } cases[] = {
        {"on the first screen", {150, 90, 1200, 900}, true},
        {"on the second screen", {1960, 50, 1200, 960}, true},
        {"filling a screen exactly", {0, 0, 1920, 1080}, true},
        {"across both screens", {1500, 50, 1200, 900}, false},
        {"beyond the last screen", {3300, 50, 1200, 900}, false},
        {"taller than any screen", {0, 0, 1200, 1100}, false},
        {"below the window's minimum", {100, 100, 900, 720}, false},
    };
    for (const auto& given : cases) {
        EXPECT_EQ(restorableGeometry(given.stored, screens, windowMinimum),
                  given.used ? std::optional<QRect>(given.stored) : std::nullopt)
            << given.what;
    }
}

TEST(WindowPlacementTest, TheKeptPlaceReadsAsTextAndOnlyWellFormedTextIsTaken) {
    for (const QRect& place : {QRect(150, 90, 1200, 900), QRect(-1800, -20, 1040, 880), QRect(0, 0, 960, 720)})
        EXPECT_EQ(geometryFromText(geometryText(place)), place) << geometryText(place);
    EXPECT_EQ(geometryText(QRect(-1800, 90, 1200, 900)), "1200x900-1800+90");
    for (const char* unreadable : {"", "1200x900", "1200x900+150", "1200,900,150,90", " 1200x900+150+90",
                                   "1200x900+150+90 ", "0x900+150+90", "1200x0+150+90", "99999999x900+0+0",
                                   "1200x900+9999999999+0", "-1200x900+150+90"})
        EXPECT_EQ(geometryFromText(unreadable), std::nullopt) << '"' << unreadable << '"';
}

class WindowPlacementWindowTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    Settings settings{folder.filePath("settings.conf")};

    // A main window as the application opens it, placed against `screens`; shown.
    std::unique_ptr<MainWindow> open(const std::vector<QRect>& screens = {{0, 0, 1920, 1080}}) {
        auto window = std::make_unique<MainWindow>("Janela");
        window->trayAvailable = [] { return true; };
        (new WindowPlacement(*window, settings))->place(screens, screens.front());
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), veltrano::testing::patienceMs));
        return window;
    }
};

// The window system here draws a frame around the window, as a window manager does: the place is
// kept and given back as the client area, so the window reopens exactly where it was left, frame
// and all, with no step by the frame's size.
TEST_F(WindowPlacementWindowTest, ClosedToTheTrayItReopensExactlyWhereItWasLeft) {
    const QRect left(150, 90, 1200, 900);
    QRect leftFrame;
    {
        auto window = open();
        EXPECT_EQ(window->geometry(), QRect(440, 100, 1040, 880));
        window->setGeometry(left);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->geometry() == left; }, veltrano::testing::patienceMs));
        leftFrame = window->frameGeometry();
        ASSERT_NE(leftFrame, left) << "no frame to drift by";
        // Kept at once, not only once the window has been still for a while.
        EXPECT_TRUE(window->close());
        EXPECT_EQ(settings.text(Settings::mainWindowFrame), geometryText(left));
    }
    auto again = open();
    EXPECT_EQ(again->geometry(), left);
    EXPECT_EQ(again->frameGeometry(), leftFrame);
}

// On a screen the window fills, its frame is seen only once it is shown: the window then gives up
// the room of its frame, and the title bar stays on the screen.
TEST_F(WindowPlacementWindowTest, OnAFirstOpenTheFrameTooFitsOnTheScreen) {
    const QRect screen(0, 0, 1024, 768);
    auto window = open({screen});
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen.contains(window->frameGeometry()); }, veltrano::testing::patienceMs))
        << geometryText(window->frameGeometry());
    EXPECT_NE(window->frameGeometry(), window->geometry()) << "no frame to fit";
    EXPECT_GE(window->width(), MainWindow::minimumWidth);
    EXPECT_GE(window->height(), MainWindow::minimumHeight);
}

// A window the user never moved leaves the store as it was: a place kept on a monitor absent
// today is there again for the day it is back.
TEST_F(WindowPlacementWindowTest, AWindowLeftWhereItOpenedKeepsNoPlace) {
    for (const char* kept : {"", "1200x900+2000+50"}) {
        if (*kept) settings.setText(Settings::mainWindowFrame, kept);
        auto window = open();
        ASSERT_EQ(window->geometry(), QRect(440, 100, 1040, 880));
        EXPECT_TRUE(window->close());
        EXPECT_EQ(settings.text(Settings::mainWindowFrame), kept);
    }
}

// Ctrl+Q and the tray menu end the application with exit(), which closes no window.
TEST_F(WindowPlacementWindowTest, AQuitKeepsThePlaceAtOnce) {
    const QRect left(150, 90, 1200, 900);
    auto window = open();
    window->setGeometry(left);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->geometry() == left; }, veltrano::testing::patienceMs));
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(settings.text(Settings::mainWindowFrame), geometryText(left));
}

TEST_F(WindowPlacementWindowTest, AMaximisedWindowKeepsThePlaceItHadBefore) {
    const QRect left(150, 90, 1200, 900);
    auto window = open();
    window->setGeometry(left);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->geometry() == left; }, veltrano::testing::patienceMs));
    window->showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->geometry() != left; }, veltrano::testing::patienceMs)) << "not maximised";
    EXPECT_TRUE(window->close());
    EXPECT_EQ(settings.text(Settings::mainWindowFrame), geometryText(left));
}

}  // namespace
