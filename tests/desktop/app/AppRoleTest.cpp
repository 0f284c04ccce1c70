/*
 * Checks how the application role is read from a role file, and which raw value, title and tray
 * label go with it. Each file test puts one thing under the role file's name in a fresh temporary
 * folder (text, nothing, a folder or a FIFO) and hands that path to roleFromFile. The rule they
 * hold it to is that whatever does not name a role exactly gives combined. The last test works on
 * the role values alone, without a file.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include "app/AppRole.h"
#include "Patience.h"

using namespace veltrano;

namespace {

struct RoleFileCase {
    const char* what;
    std::optional<std::string> contents;  // nothing: no file at all
    AppRole expected;
};

class RoleFileTest : public ::testing::TestWithParam<RoleFileCase> {};

TEST_P(RoleFileTest, GivesTheRole) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::filesystem::path path = folder.filePath(roleFileName).toStdString();
    // The stream is a temporary, so the text is flushed and the file closed before roleFromFile
    // opens it. With nullopt no file is created, which is not the same case as an empty one.
    if (GetParam().contents) std::ofstream(path, std::ios::binary) << *GetParam().contents;
    EXPECT_EQ(roleFromFile(path), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoleFileTest,
    ::testing::Values(RoleFileCase{"missing", std::nullopt, AppRole::combined},
                    RoleFileCase{"server", "TOLVRole=server\n", AppRole::server},
                    RoleFileCase{"client", "TOLVRole=client\n", AppRole::client},
                    RoleFileCase{"combined", "TOLVRole=combined\n", AppRole::combined},
                    RoleFileCase{"capitalised", "TOLVRole=Server\n", AppRole::combined},
                    RoleFileCase{"other text", "TOLVRole=central\n", AppRole::combined},
                    RoleFileCase{"empty value", "TOLVRole=\n", AppRole::combined},
                    RoleFileCase{"no key", "# nothing here\nOtherKey=server\n", AppRole::combined},
                    RoleFileCase{"blanks, comment, CRLF, no final newline",
                                 "# role of this copy\r\n\r\n  TOLVRole =  client\r\n", AppRole::client},
                    RoleFileCase{"last one counts", "TOLVRole=server\nTOLVRole=client", AppRole::client},
                    RoleFileCase{"key case matters", "tolvrole=server\n", AppRole::combined},
                    RoleFileCase{"commented out", "#TOLVRole=server\n", AppRole::combined},
                    RoleFileCase{"not a role file", std::string(5000, 's'), AppRole::combined}),
    [](const ::testing::TestParamInfo<RoleFileCase>& info) {
        // Test names may hold only letters, digits and underscores, so "last one counts" becomes
        // "last_one_counts". Two descriptions that differ only in punctuation would collide.
        std::string name;
        for (char c : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(RoleFileTest, UnreadableGivesCombined) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A folder where the file should be cannot be read as one, even by root.
    const std::filesystem::path path = folder.filePath(roleFileName).toStdString();
    std::filesystem::create_directory(path);
    EXPECT_EQ(roleFromFile(path), AppRole::combined);
}

TEST(RoleFileTest, AFifoInItsPlaceGivesCombinedWithoutWaitingForAWriter) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::filesystem::path path = folder.filePath(roleFileName).toStdString();
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer comes, so the call runs on its own
    // thread and the wait for it has a limit.
    auto role = std::async(std::launch::async, [&] { return roleFromFile(path); });
    const bool returned = role.wait_for(veltrano::testing::patience) == std::future_status::ready;
    if (!returned) {
        // A reader stuck in open is let through, so that the test ends with its failure.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    // This must come after the release above: the future's destructor waits for its thread, so
    // leaving the test earlier would hang on a stuck reader.
    ASSERT_TRUE(returned);
    EXPECT_EQ(role.get(), AppRole::combined);
}

TEST(AppRoleTest, RawValuesTitlesAndTrayLabels) {
    struct Case {
        AppRole role;
        const char* raw;
        const char* title;
        const char* tray;
    };
    for (const Case& c : {Case{AppRole::server, "server", "TOLV VELTRANO Server", "TOLV Server"},
                          Case{AppRole::client, "client", "TOLV VELTRANO Cliente", "TOLV"},
                          Case{AppRole::combined, "combined", "TOLV VELTRANO", "TOLV"}}) {
        EXPECT_STREQ(toString(c.role), c.raw);
        EXPECT_EQ(appRoleFrom(c.raw), c.role);
        EXPECT_EQ(title(c.role), c.title);
        EXPECT_EQ(trayLabel(c.role), c.tray);
    }
    // Unlike roleFromFile, which falls back to combined, the parser answers nullopt for text that
    // is not a role.
    EXPECT_EQ(appRoleFrom("Server"), std::nullopt);
    EXPECT_EQ(appRoleFrom(""), std::nullopt);
    EXPECT_NE(trayIconName(AppRole::server), trayIconName(AppRole::client));
}

}  // namespace
