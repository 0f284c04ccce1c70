#pragma once

// The main() of a test program whose windows need a real display: a virtual one of the run's own
// and a private home for the settings, desktop entries and keychain files the tests write.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "style/SoftStyle.h"

#include "VirtualDisplay.h"

namespace veltrano::testing {

struct DisplayTestSetup {
    std::string screen = "1280x960x24";
    // What the program adds to its environment before the display starts, given the private home.
    std::function<void(const QTemporaryDir& home)> environment;
    // What the program starts on the display before the application (a tray, say); kept until the
    // tests end and let go before the display. A null one ends the run.
    std::function<std::shared_ptr<void>()> companion;
};

// An environment for tests whose sign-in goes to the address they type and nowhere else: the
// sign-in panel takes the one central it finds announced on the network for the operator, which,
// with other tests running, may be another test's. A system bus that is not there keeps the process
// away from any mDNS daemon.
inline void awayFromMdns(const QTemporaryDir& home) {
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + home.filePath("no-system-bus")).toUtf8());
}

inline int runDisplayTests(int argc, char** argv, const DisplayTestSetup& setup = {}) {
    // Listing the tests (the build does so) needs no display.
    for (int index = 1; index < argc; ++index) {
        if (std::string(argv[index]) == "--gtest_list_tests") {
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    }
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
    if (setup.environment) setup.environment(home);
    VirtualDisplay display(setup.screen);
    if (!display.start()) {
        std::fprintf(stderr, "Xvfb did not start: install it (scripts/setup.sh)\n");
        return 1;
    }
    std::shared_ptr<void> companion;
    if (setup.companion) {
        companion = setup.companion();
        if (!companion) return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    installSoftStyles();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace veltrano::testing
