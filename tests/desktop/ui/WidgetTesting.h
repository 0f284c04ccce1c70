#pragma once

// Test support for the operator window's views: a main that runs them offscreen with the window's
// look and every file in a folder of the run, a model over a settings file of the test's own, and
// a way to let the views redraw.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/VeltranoModel.h"
#include "style/SoftStyle.h"

namespace veltrano::testing {

class ViewTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    QString settingsFile = folder.filePath("settings.conf");
    Diagnostics diagnostics{folder.filePath("diagnostic.log").toStdString()};

    std::unique_ptr<VeltranoModel> model(AppRole role = AppRole::client) {
        return std::make_unique<VeltranoModel>(role, std::make_unique<Settings>(settingsFile), diagnostics,
                                               "invitation.view-test");
    }
};

// Lets queued redraws run.
inline void settle() {
    for (int round = 0; round < 3; ++round) QApplication::processEvents();
}

}  // namespace veltrano::testing

// The main of a view test: offscreen unless a display is asked for, the user's folders replaced by
// folders of the run, the window's look installed. The views reach no mDNS daemon: the sign-in
// panel would take a central another test announces for the one a test typed.
inline int runViewTests(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + home.filePath("no-system-bus")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
    QApplication application(argc, argv);
    veltrano::installSoftStyles();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
