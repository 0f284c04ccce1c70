#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <filesystem>
#include <optional>
#include <utility>

#include "app/FileDialogs.h"
#include "app/Settings.h"

using namespace veltrano;

namespace {

// Paths compared as text, so that a failure prints them.
std::string text(const QString& path) { return path.toStdString(); }

// A home of the test's own: where the documents folder is looked for, and the last way out.
class FileDialogsTest : public ::testing::Test {
protected:
    QTemporaryDir home;
    QByteArray oldHome = qgetenv("HOME");
    QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    Settings settings{home.filePath("settings.conf")};

    void SetUp() override {
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());  // no user-dirs file: ~/Documents
    }
    void TearDown() override {
        qputenv("HOME", oldHome);
        qputenv("XDG_CONFIG_HOME", oldConfig);
    }
    QString documents() const { return home.filePath("Documents"); }

    // Runs `ask` and, once its dialog is up, notes the folder the dialog shows and answers with
    // `answer` (a file), or cancels without one.
    template <typename Ask>
    std::pair<QString, std::optional<std::filesystem::path>> dialog(Ask ask, std::optional<QString> answer) {
        QString shown;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* open = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!open) return;
            poll.stop();
            shown = open->directory().absolutePath();
            if (answer) {
                open->selectFile(*answer);
                static_cast<QDialog*>(open)->accept();  // the dialog's own accept, as its button
            } else {
                open->reject();
            }
        });
        poll.start();
        auto chosen = ask();
        return {shown, chosen};
    }
};

TEST_F(FileDialogsTest, EachKindStartsInItsLastFolderElseDocumentsElseHome) {
    EXPECT_EQ(text(startFolder(settings, FileKind::central)), text(home.path())) << "no documents folder: home";
    ASSERT_TRUE(QDir().mkpath(documents()));
    for (const FileKind kind : {FileKind::central, FileKind::invitation, FileKind::diagnostic}) {
        EXPECT_EQ(text(startFolder(settings, kind)), text(documents()));
    }

    const QString shows = home.filePath("Shows");
    ASSERT_TRUE(QDir().mkpath(shows));
    rememberFolder(settings, FileKind::invitation, (shows + "/ana.veltrano-invite").toStdString());
    EXPECT_EQ(text(startFolder(settings, FileKind::invitation)), text(shows));
    EXPECT_EQ(text(startFolder(settings, FileKind::central)), text(documents()));
    EXPECT_EQ(text(startFolder(Settings(home.filePath("settings.conf")), FileKind::invitation)), text(shows)) << "kept for the next start";

    ASSERT_TRUE(QDir(shows).removeRecursively());
    EXPECT_EQ(text(startFolder(settings, FileKind::invitation)), text(documents())) << "a folder that went";
}

// The dialogs themselves: the first opens in the documents folder with the proposed name, the next
// of the same kind where the last file went, saving or opening; another kind is not moved.
TEST_F(FileDialogsTest, TheDialogsOpenWhereTheLastFileOfTheirKindWent) {
    ASSERT_TRUE(QDir().mkpath(documents()));
    const QString shows = home.filePath("Shows");
    ASSERT_TRUE(QDir().mkpath(shows));

    auto [first, saved] = dialog([&] { return askSaveFile(nullptr, settings, FileKind::central, "central.veltrano.json"); },
                                 shows + "/estudio.veltrano.json");
    EXPECT_EQ(text(first), text(documents()));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, std::filesystem::path((shows + "/estudio.veltrano.json").toStdString()));

    auto [again, cancelled] = dialog([&] { return askOpenFile(nullptr, settings, FileKind::central); }, std::nullopt);
    EXPECT_EQ(text(again), text(shows));
    EXPECT_FALSE(cancelled.has_value());

    auto [other, none] = dialog([&] { return askSaveFile(nullptr, settings, FileKind::diagnostic, "veltrano-diagnostico.log"); },
                                std::nullopt);
    EXPECT_EQ(text(other), text(documents()));
    EXPECT_EQ(text(startFolder(settings, FileKind::central)), text(shows)) << "a cancel forgets nothing";
}

}  // namespace
