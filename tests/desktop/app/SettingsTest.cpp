#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "AppendOnlyFile.h"
#include "app/Settings.h"

using namespace veltrano;

namespace {

class SettingsTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    QString file = folder.filePath("settings.conf");
    int written = 0;

    // What another start of the application reads: a fresh store over the same file.
    Settings reopened() { return Settings(file); }
    // A file of its own each time: the store keeps a file it has read in memory while its size and
    // time stamp look unchanged, which a rewrite within the same second can leave them.
    void writeFile(const std::string& text) {
        file = folder.filePath(QString("settings-%1.conf").arg(++written));
        std::ofstream(file.toStdString(), std::ios::binary) << text;
    }
};

TEST_F(SettingsTest, DefaultsOfAnEmptyStore) {
    Settings settings(file);
    EXPECT_TRUE(settings.startCentralOnOpenValue());
    EXPECT_FALSE(settings.boolean(Settings::autoConnect, false));
    EXPECT_EQ(settings.text(Settings::inputDevice), "");
    EXPECT_EQ(settings.text(Settings::outputDevice), "");
    EXPECT_EQ(settings.inputChannelValue(), 1);
    EXPECT_EQ(settings.outputChannelValue(), 0);
    EXPECT_EQ(settings.text(Settings::relayURL), "");
    EXPECT_FALSE(settings.boolean(Settings::relayWanted, false));
    EXPECT_FALSE(settings.boolean(Settings::bridgeWanted, false));
    EXPECT_FALSE(settings.boolean(Settings::migration, false));
    EXPECT_FALSE(settings.json(Settings::shortcuts).has_value());
    EXPECT_FALSE(settings.json(Settings::hardware).has_value());
    EXPECT_FALSE(settings.contains(Settings::controlToken));
}

TEST_F(SettingsTest, SavedValuesReadBackInTheNextStart) {
    {
        Settings settings(file);
        settings.setBoolean(Settings::startCentralOnOpen, false);
        settings.setBoolean(Settings::autoConnect, true);
        settings.setText(Settings::inputDevice, "ci_mic");
        settings.setText(Settings::outputDevice, "Pro_Tools_Audio_Bridge_16_UID, saída \"2\"");
        settings.setInteger(Settings::inputChannel, 3);
        settings.setInteger(Settings::outputChannel, 16);
        settings.setJson(Settings::hardware, nlohmann::json::array({{{"kind", "group"}, {"target", "Câmeras, 1"}}}));
    }
    const Settings settings = reopened();
    EXPECT_FALSE(settings.startCentralOnOpenValue());
    EXPECT_TRUE(settings.boolean(Settings::autoConnect, false));
    EXPECT_EQ(settings.text(Settings::inputDevice), "ci_mic");
    EXPECT_EQ(settings.text(Settings::outputDevice), "Pro_Tools_Audio_Bridge_16_UID, saída \"2\"");
    EXPECT_EQ(settings.inputChannelValue(), 3);
    EXPECT_EQ(settings.outputChannelValue(), 16);
    EXPECT_EQ(settings.json(Settings::hardware),
              nlohmann::json::array({{{"kind", "group"}, {"target", "Câmeras, 1"}}}));
}

TEST_F(SettingsTest, ValuesOfAnotherTypeReadAsTheDefault) {
    writeFile("[General]\n"
              "central.startOnOpen=sim\n"
              "autoConnect.v06=1\n"
              "inputChannel.v06=dois\n"
              "outputChannel.v06=2.5\n"
              "relay.wanted.v06=TRUE\n"
              "hardware.v03=[{\n");
    const Settings settings = reopened();
    EXPECT_TRUE(settings.startCentralOnOpenValue());
    EXPECT_FALSE(settings.boolean(Settings::autoConnect, false));
    EXPECT_EQ(settings.inputChannelValue(), 1);
    EXPECT_EQ(settings.outputChannelValue(), 0);
    EXPECT_FALSE(settings.boolean(Settings::relayWanted, false));
    EXPECT_FALSE(settings.json(Settings::hardware).has_value());
}

TEST_F(SettingsTest, TheSpecialReads) {
    struct Case {
        const char* stored;
        bool startOnOpen;
    };
    for (const Case& c : {Case{"false", false}, Case{"true", true}, Case{"0", true}, Case{"", true}}) {
        writeFile(std::string("[General]\ncentral.startOnOpen=") + c.stored + "\n");
        EXPECT_EQ(reopened().startCentralOnOpenValue(), c.startOnOpen) << c.stored;
    }
    struct Channel {
        const char* stored;
        int input;
    };
    for (const Channel& c : {Channel{"0", 1}, Channel{"3", 3}, Channel{"-2", -2}, Channel{"", 1}, Channel{"3x", 1}}) {
        writeFile(std::string("[General]\ninputChannel.v06=") + c.stored + "\n");
        EXPECT_EQ(reopened().inputChannelValue(), c.input) << c.stored;
    }
    // Typed values written in this process read back as they are.
    Settings settings(file);
    settings.setInteger(Settings::inputChannel, 0);
    EXPECT_EQ(settings.inputChannelValue(), 1);
    settings.setBoolean(Settings::startCentralOnOpen, false);
    EXPECT_FALSE(settings.startCentralOnOpenValue());
}

unsigned permissionsOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// The file holds the HTTP control token: nobody else may read it at any moment, whatever the umask.
TEST_F(SettingsTest, TheFileIsTheOwnersAloneFromTheFirstByte) {
    const mode_t previousMask = ::umask(022);
    const QString made = folder.filePath("new/settings.conf");
    {
        Settings settings(made);
        settings.setText(Settings::controlToken, "segredo");
        EXPECT_EQ(settings.sync(), std::nullopt);
        EXPECT_EQ(permissionsOf(made), 0600u);
        EXPECT_EQ(permissionsOf(folder.filePath("new")), 0700u);
        settings.setBoolean(Settings::autoConnect, true);
    }
    EXPECT_EQ(permissionsOf(made), 0600u);  // also when written as the store goes

    // A file an older version made for everyone's eyes is narrowed when it is opened.
    std::ofstream(file.toStdString()) << "[General]\ncontrol.token=antigo\n";
    ::chmod(QFile::encodeName(file).constData(), 0644);
    const Settings older(file);
    EXPECT_EQ(permissionsOf(file), 0600u);
    EXPECT_EQ(older.text(Settings::controlToken), "antigo");
    ::umask(previousMask);
}

// The settings file's own name is narrowed, never what a link put in its place points to (a file of
// the user's elsewhere, which the user may share on purpose).
TEST_F(SettingsTest, ALinkInPlaceOfTheFileIsNotNarrowedWhenOpened) {
    const QString elsewhere = folder.filePath("shared.txt");
    std::ofstream(elsewhere.toStdString()) << "[General]\ncontrol.token=antigo\n";
    ::chmod(QFile::encodeName(elsewhere).constData(), 0644);
    ASSERT_TRUE(QFile::link(elsewhere, file));
    const Settings settings(file);
    EXPECT_EQ(permissionsOf(elsewhere), 0644u);
    EXPECT_EQ(settings.openingFailure(), std::nullopt);
}

// A file others may read and that cannot be narrowed is said so when opened, and no save writes the
// token into it.
TEST_F(SettingsTest, AFileThatCannotBeNarrowedIsReportedAndNeverWritten) {
    const std::string before = "[General]\ncontrol.token=antigo\n";
    std::ofstream(file.toStdString()) << before;
    ::chmod(QFile::encodeName(file).constData(), 0644);
    const veltrano::testing::AppendOnlyFile unchangeable(file.toStdString());
    if (!unchangeable.held()) GTEST_SKIP() << "the append-only flag takes the superuser and a file system that keeps it";

    Settings settings(file);
    ASSERT_TRUE(settings.openingFailure().has_value());
    EXPECT_NE(settings.openingFailure()->find("não foi possível restringi-las ao dono"), std::string::npos)
        << *settings.openingFailure();
    settings.setText(Settings::controlToken, "novo");
    EXPECT_TRUE(settings.sync().has_value());
    EXPECT_EQ(settings.text(Settings::controlToken), "novo");  // pending, for this run
    std::ifstream written(file.toStdString());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), before);
}

// A save that did not reach the disk is reported, and what it held is written by the next one.
TEST_F(SettingsTest, AFailedSaveIsReportedAndTheValuesStayPending) {
    const QString blocker = folder.filePath("blocked");
    std::ofstream(blocker.toStdString()) << "x";  // a file where the folder should be: fails for root too
    const QString inside = blocker + "/settings.conf";
    Settings settings(inside);
    settings.setInteger(Settings::inputChannel, 3);
    const auto failure = settings.sync();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, "Não foi possível salvar as preferências em " + inside.toStdString() +
                            "; as mudanças valem só até o aplicativo fechar.");
    EXPECT_EQ(settings.inputChannelValue(), 3);

    QFile::remove(blocker);
    ASSERT_TRUE(QDir().mkdir(blocker));
    EXPECT_EQ(settings.sync(), std::nullopt);
    EXPECT_EQ(Settings(inside).inputChannelValue(), 3);
}

TEST(UserSettingsTest, TheUserStoreLivesInTheConfigurationFolder) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    EXPECT_EQ(Settings::defaultFile(), config.filePath("br.com.tolv.veltrano.conf"));
    {
        Settings settings;
        settings.setBoolean(Settings::autoConnect, true);
        settings.setInteger(Settings::outputChannel, 2);
    }
    EXPECT_TRUE(QFile::exists(config.filePath("br.com.tolv.veltrano.conf")));
    const Settings settings;
    EXPECT_TRUE(settings.boolean(Settings::autoConnect, false));
    EXPECT_EQ(settings.outputChannelValue(), 2);
}

}  // namespace
