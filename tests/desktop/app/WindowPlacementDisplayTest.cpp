// Where the window opens, as a user meets it: the real client started in an empty home of its own on
// a virtual display of the test's own, its window found, dragged and its Ctrl+Q pressed through the
// display itself, then started again. There is no window manager on the display, so the window
// system puts a window exactly where the application asks.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "app/AppRole.h"
#include "app/Settings.h"
#include "desktop/ui/DisplayWindows.h"
#include "desktop/ui/VirtualDisplay.h"
#include "desktop/ui/VirtualKeyboard.h"
#include "desktop/ui/VirtualPointer.h"
#include "network/ChildProcess.h"

#include "Patience.h"

namespace {

using veltrano::AppRole;
using veltrano::Settings;
using veltrano::testing::ChildProcess;
using veltrano::testing::eventually;
using veltrano::testing::VirtualDisplay;
using Geometry = DisplayWindows::Geometry;
using namespace std::chrono_literals;

const std::string clientTitle = veltrano::title(AppRole::client);

// A user's empty home: settings, data and runtime folders of its own, and no session bus, system
// bus or audio server to reach (the window needs none of them).
class Home {
public:
    Home() { std::filesystem::create_directory(path("run")); }

    std::string path(const char* name) const { return folder_.filePath(name).toStdString(); }
    QString settingsFile() const { return folder_.filePath("config/br.com.tolv.veltrano.conf"); }

    std::vector<std::string> environment() const {
        return {"QT_QPA_PLATFORM=xcb",
                "HOME=" + folder_.path().toStdString(),
                "XDG_CONFIG_HOME=" + path("config"),
                "XDG_DATA_HOME=" + path("data"),
                "XDG_RUNTIME_DIR=" + path("run"),
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + path("no-bus"),
                "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + path("no-bus"),
                "PULSE_SERVER=unix:" + path("no-audio")};
    }

private:
    QTemporaryDir folder_;
};

// The client on the display DISPLAY names; ended when it goes out of scope.
class Client {
public:
    explicit Client(const Home& home)
        : process_((std::filesystem::path(VELTRANO_ROLES) / "client" / "veltrano").string(), {},
                   {.environment = home.environment(), .outputFile = home.path("output.txt")}),
          output_(home.path("output.txt")) {
        EXPECT_TRUE(process_.started()) << process_.error();
    }
    ~Client() {
        process_.signal(SIGTERM);
        process_.waitForExit(30s);  // else killed with its ChildProcess
    }

    // The main window's client area once it is on the display.
    std::optional<Geometry> window(DisplayWindows& windows) {
        std::optional<Geometry> shown;
        eventually([&] { return (shown = windows.find(clientTitle)) || !process_.running(); });
        return shown;
    }

    // Ctrl+Q pressed on the display's keyboard, into the window (activated by a click on its empty
    // margin first): true once the application has ended with status 0.
    bool quit(DisplayWindows& windows) {
        const auto shown = windows.find(clientTitle);
        VirtualPointer pointer;
        VirtualKeyboard keyboard;
        if (!shown || !pointer.usable() || !keyboard.usable()) return false;
        pointer.moveTo(shown->x + 6, shown->y + 6);
        pointer.button(true);
        pointer.button(false);
        const unsigned control = keyboard.keyCodeOf("Control_L");
        const unsigned q = keyboard.keyCodeOf("q");
        // Pressed again until it takes: the click's activation reaches the window in its own time.
        for (int attempt = 0; attempt < 30 && process_.running(); ++attempt) {
            keyboard.key(control, true);
            keyboard.key(q, true);
            keyboard.key(q, false);
            keyboard.key(control, false);
            process_.waitForExit(1s);
        }
        return process_.waitForExit(veltrano::testing::patience) && process_.exitedNormally() && process_.exitCode() == 0;
    }

    void kill() {
        process_.signal(SIGKILL);
        process_.waitForExit(30s);
    }

    std::string output() const {
        return std::filesystem::exists(output_) ? readAll(output_) : std::string();
    }

private:
    static std::string readAll(const std::string& file) {
        std::string text;
        if (FILE* in = std::fopen(file.c_str(), "r")) {
            char buffer[4096];
            for (size_t count; (count = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, count);
            std::fclose(in);
        }
        return text;
    }

    ChildProcess process_;
    std::string output_;
};

std::string storedPlace(const Home& home) {
    return Settings(home.settingsFile()).text(Settings::mainWindowFrame);
}

// A virtual display of the test's own, started by each test at the size it needs.
class WindowPlacementDisplay : public ::testing::Test {
protected:
    void startDisplay(const char* screen) {
        display_.emplace(screen);
        ASSERT_TRUE(display_->start()) << "Xvfb did not start: install it (scripts/setup.sh)";
        windows_.emplace();
        ASSERT_TRUE(windows_->usable());
    }
    DisplayWindows& windows() { return *windows_; }

    // The client started (again) in `home` opens its window at `expected`.
    void expectOpensAt(const Home& home, const Geometry& expected) {
        Client client(home);
        const auto shown = client.window(windows());
        ASSERT_TRUE(shown) << client.output();
        EXPECT_EQ(toString(*shown), toString(expected));
    }

private:
    std::optional<VirtualDisplay> display_;
    std::optional<DisplayWindows> windows_;
};

struct OpeningCase {
    const char* name;
    const char* screen;                 // as Xvfb takes it
    std::optional<std::string> stored;  // the place kept from the last run, if any
    Geometry expected;
};

void PrintTo(const OpeningCase& given, std::ostream* out) { *out << given.name; }

const Geometry centredOnLarge{440, 100, 1040, 880};
const Geometry wholeSmall{0, 0, 1024, 768};

class WindowPlacementOpening : public WindowPlacementDisplay, public ::testing::WithParamInterface<OpeningCase> {};

TEST_P(WindowPlacementOpening, OpensWhereExpected) {
    const OpeningCase& given = GetParam();
    ASSERT_NO_FATAL_FAILURE(startDisplay(given.screen));
    Home home;
    if (given.stored) Settings(home.settingsFile()).setText(Settings::mainWindowFrame, *given.stored);
    expectOpensAt(home, given.expected);
}

// Without a kept place the window opens at the size its pages are laid out for, centred, or at the
// largest size the screen holds; a kept place is taken only where it still lies whole on the screen.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowPlacementOpening,
    ::testing::Values(OpeningCase{"EmptyHomeLargeScreen", "1920x1080x24", std::nullopt, centredOnLarge},
                      OpeningCase{"EmptyHomeSmallScreen", "1024x768x24", std::nullopt, wholeSmall},
                      OpeningCase{"KeptPlaceOnTheScreen", "1920x1080x24", "1200x900+150+90", {150, 90, 1200, 900}},
                      OpeningCase{"KeptPlaceFromALargerMonitor", "1024x768x24", "1200x900+600+150", wholeSmall},
                      OpeningCase{"KeptPlacePartlyOffTheScreen", "1920x1080x24", "1200x900+1000+500", centredOnLarge},
                      OpeningCase{"KeptPlaceBelowTheMinimum", "1920x1080x24", "800x600+100+100", centredOnLarge},
                      OpeningCase{"KeptPlaceUnreadable", "1920x1080x24", "1200,900", centredOnLarge}),
    [](const auto& info) { return std::string(info.param.name); });

// Resized and moved, quit with Ctrl+Q, started again: back at that size in that place.
TEST_F(WindowPlacementDisplay, ReopensWhereTheUserLeftIt) {
    ASSERT_NO_FATAL_FAILURE(startDisplay("1920x1080x24"));
    Home home;
    const Geometry left{150, 90, 1200, 900};
    {
        Client client(home);
        const auto shown = client.window(windows());
        ASSERT_TRUE(shown) << client.output();
        EXPECT_EQ(toString(*shown), toString(centredOnLarge));
        ASSERT_TRUE(windows().moveResize(clientTitle, left));
        ASSERT_TRUE(eventually([&] { return windows().find(clientTitle) == left; }));
        ASSERT_TRUE(client.quit(windows())) << client.output();
    }
    expectOpensAt(home, left);
}

// Moved and then killed without a chance to quit: the place was kept once the window was still.
TEST_F(WindowPlacementDisplay, APlaceIsKeptBeforeTheQuit) {
    ASSERT_NO_FATAL_FAILURE(startDisplay("1920x1080x24"));
    Home home;
    const Geometry left{300, 40, 1100, 1000};
    {
        Client client(home);
        ASSERT_TRUE(client.window(windows())) << client.output();
        ASSERT_TRUE(windows().moveResize(clientTitle, left));
        EXPECT_TRUE(eventually([&] { return storedPlace(home) == "1100x1000+300+40"; }))
            << "kept: " << storedPlace(home) << ", shown: " << toString(windows().find(clientTitle).value_or(Geometry()));
        client.kill();
    }
    expectOpensAt(home, left);
}

}  // namespace
