#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <filesystem>
#include <fstream>
#include <optional>

#include "app/AppRole.h"

using namespace veltrano;

namespace {

struct Started {
    std::string title;   // of the main window, as its image records it
    bool runningOn = false;  // still running after the window was up
    std::string err;
};

// Starts the application in `folder` without a display, as a user would on a headless desktop, and
// waits for the image of its main window.
Started start(const std::filesystem::path& executable) {
    QTemporaryDir home;
    const QString shot = home.filePath("janela.png");
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    environment.insert("VELTRANO_SCREENSHOT", shot);
    process.setProcessEnvironment(environment);
    process.start(QString::fromStdString(executable.string()), {});
    Started started;
    if (!process.waitForStarted(30000)) return started;

    const QDeadlineTimer deadline(60000);
    while (!QFile::exists(shot) && !deadline.hasExpired() && process.state() == QProcess::Running) {
        process.waitForFinished(100);
    }
    QThread::msleep(200);  // the file is complete once the process has said so; give it a moment
    started.runningOn = process.state() == QProcess::Running;
    started.title = QImage(shot).text("Title").toStdString();
    process.terminate();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
    }
    started.err = process.readAllStandardError().toStdString();
    return started;
}

TEST(VeltranoAppTest, EachRoleVariantStartsWithItsTitle) {
    for (AppRole role : {AppRole::server, AppRole::client, AppRole::combined}) {
        const auto executable = std::filesystem::path(VELTRANO_ROLES) / toString(role) / "veltrano";
        const Started started = start(executable);
        EXPECT_EQ(started.title, title(role)) << started.err;
        EXPECT_TRUE(started.runningOn) << started.err;
    }
}

TEST(VeltranoAppTest, ACopyWithoutAUsableRoleFileRunsCombined) {
    for (std::optional<std::string> roleFile : {std::optional<std::string>(), std::optional<std::string>("TOLVRole=Server\n")}) {
        QTemporaryDir folder;
        const std::filesystem::path copy = folder.filePath("veltrano").toStdString();
        std::filesystem::copy_file(VELTRANO_EXECUTABLE, copy);
        if (roleFile) std::ofstream(folder.filePath(roleFileName).toStdString()) << *roleFile;
        const Started started = start(copy);
        EXPECT_EQ(started.title, "TOLV VELTRANO") << started.err;
        EXPECT_TRUE(started.runningOn) << started.err;
    }
}

}  // namespace
