// The main of the application's tests that need widgets: offscreen unless a display is asked for,
// the data folder one of the run's own, the application prepared as the real one is.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "app/VeltranoApp.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QApplication application(argc, argv);
    veltrano::VeltranoApp::prepare(application);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
