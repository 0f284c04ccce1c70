// The main of the view tests: offscreen unless a display is asked for, the user's folders replaced
// by folders of the run, the window's look installed. The views reach no mDNS daemon: the sign-in
// panel would fill its empty address with a central another test announces. A program built with
// VIEW_TESTS_WITH_MDNS keeps the system bus, for the tests of discovery itself.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "style/SoftStyle.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
#ifndef VIEW_TESTS_WITH_MDNS
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + home.filePath("no-system-bus")).toUtf8());
#endif
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
    QApplication application(argc, argv);
    veltrano::installSoftStyles();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
