#pragma once

// Test support: runs one disabled test of this very executable in a child process on a session bus
// of its own, with an unlocked gnome-keyring (or none) and a home folder of its own, so that what
// the child and the programs it starts keep in the keychain (the saved invitation under its real
// name included) is never the user's. The child's own assertions decide; its output is shown when
// it fails or skips.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "Patience.h"

namespace veltrano::testing {

namespace privateSession {

// Runs `disabledTest` under dbus-run-session with the given shell command in front of it.
inline void run(const QString& disabledTest, const QString& before, int timeoutMilliseconds) {
    QTemporaryDir home;
    QDir(home.path()).mkdir("run");
    QFile::setPermissions(home.filePath("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_RUNTIME_DIR", home.filePath("run"));
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start("dbus-run-session",
                {"--", "sh", "-c",
                 before + "exec \"$0\" \"$@\"",
                 QCoreApplication::applicationFilePath(), "--gtest_also_run_disabled_tests", "--gtest_filter=" + disabledTest});
    ASSERT_TRUE(child.waitForStarted(veltrano::testing::patienceMs)) << "dbus-run-session is missing";
    const bool finished = child.waitForFinished(timeoutMilliseconds);
    if (!finished) {
        child.kill();
        child.waitForFinished(10000);
    }
    const std::string output = child.readAll().toStdString();
    ASSERT_TRUE(finished) << output;
    EXPECT_EQ(child.exitCode(), 0) << output;
    if (output.find("[  SKIPPED ] 1 test") != std::string::npos) GTEST_SKIP() << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

}  // namespace privateSession

inline void runWithPrivateKeyring(const QString& disabledTest, int timeoutMilliseconds = 240000) {
    privateSession::run(disabledTest,
                        "echo -n veltrano-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && ",
                        timeoutMilliseconds);
}

// The same without a keyring: the child serves its own stand-in (StandInSecretService.h).
inline void runOnPrivateBus(const QString& disabledTest, int timeoutMilliseconds = 240000) {
    privateSession::run(disabledTest, "", timeoutMilliseconds);
}

}  // namespace veltrano::testing
