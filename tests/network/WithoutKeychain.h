#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include "Patience.h"

namespace veltrano::testing {

// Runs one disabled test of this very executable in a child process whose session bus cannot be
// reached, so every keychain call there fails as it does on a machine without a Secret Service.
// The child's own assertions decide; its output is shown when it fails.
inline void runWithoutKeychain(const QString& disabledTest) {
    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/veltrano-bus");
    environment.remove("DISPLAY");
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=" + disabledTest});
    ASSERT_TRUE(child.waitForFinished(patienceMs));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
}

}  // namespace veltrano::testing
