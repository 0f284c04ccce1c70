#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/AppRole.h"
#include "network/ChildProcess.h"

using namespace veltrano;
using veltrano::testing::ChildProcess;

namespace {

struct Started {
    std::string title;   // of the main window, as its image records it
    bool runningOn = false;  // still running after the window was up
    std::string err;
};

// Starts the application in `folder` without a display, as a user would on a headless desktop, and
// waits for the image of its main window: complete once the application says it was written.
Started start(const std::filesystem::path& executable) {
    QTemporaryDir home;
    const QString shot = home.filePath("janela.png");
    ChildProcess process(executable.string(), {},
                         {.environment = {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + home.filePath("config").toStdString(),
                                          "XDG_DATA_HOME=" + home.filePath("data").toStdString(),
                                          "VELTRANO_SCREENSHOT=" + shot.toStdString()}});
    Started started;
    if (!process.started()) return started;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (process.output().find("gravada em") == std::string::npos && std::chrono::steady_clock::now() < deadline &&
           process.readSome(std::chrono::milliseconds(100))) {
    }
    started.runningOn = !process.waitForExit(std::chrono::milliseconds(0));
    started.title = QImage(shot).text("Title").toStdString();
    process.signal(SIGTERM);
    process.waitForExit(std::chrono::seconds(30));  // else killed with its ChildProcess
    started.err = process.output();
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
