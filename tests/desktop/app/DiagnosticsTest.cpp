/*
 * Tests the diagnostic log through the files it leaves: line format, order, the size limit,
 * export, permissions, refused places and the default path. Records are queued and written later,
 * so a test must either let the log go out of scope or call exportTo before it reads the result;
 * that is why many logs live in an inner block. A fixed clock makes whole lines comparable. Tests
 * that change the umask or the environment put it back, since both belong to the whole process.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "AppendOnlyFile.h"
#include "app/Diagnostics.h"

using namespace veltrano;
using namespace std::chrono;

namespace {

// 2026-12-12T21:56:25Z
const system_clock::time_point fixedTime = sys_days{year{2026} / 12 / 12} + hours(21) + minutes(56) + seconds(25) +
                                           milliseconds(999);

// Reads the file byte for byte. A file that cannot be opened gives an empty string, not an error.
std::string logContents(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class DiagnosticsTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    std::filesystem::path root{folder.path().toStdString()};
    // The parent folder is deliberately not created here, so the log has to make it. The three
    // members depend on each other in this order: logPath is built from root, and root from
    // folder.
    std::filesystem::path logPath = root / "Veltrano Local" / "diagnostic.log";
};

TEST_F(DiagnosticsTest, LineFormatWithAFixedClock) {
    // The fixed time ends in 25.999 seconds and the line says 25: fractions are cut off, not
    // rounded.
    EXPECT_EQ(Diagnostics::line(fixedTime, "Central encerrada."), "2026-12-12T21:56:25Z Central encerrada.\n");
    // Each line feed turns into one space, the final one too, so one record stays one line:
    // "a\nb\n" becomes "a b " and then the line's own end.
    EXPECT_EQ(Diagnostics::line(fixedTime, "a\nb\n"), "2026-12-12T21:56:25Z a b \n");
    EXPECT_EQ(Diagnostics::line(fixedTime, ""), "2026-12-12T21:56:25Z \n");
    // Only line feeds are flattened: the text is otherwise the caller's.
    EXPECT_EQ(Diagnostics::line(fixedTime, "x\r\ty é"), "2026-12-12T21:56:25Z x\r\ty é\n");
}

TEST_F(DiagnosticsTest, RecordsCreateTheFolderAndAppendInOrder) {
    {
        Diagnostics log(logPath, [] { return fixedTime; });
        log.record("Sessão conectada a Estúdio como ana");
        log.record("Desconexão: linha\numa\ndois");
    }  // the destructor writes what is queued
    EXPECT_EQ(logContents(logPath),
              "2026-12-12T21:56:25Z Sessão conectada a Estúdio como ana\n"
              "2026-12-12T21:56:25Z Desconexão: linha uma dois\n");
}

TEST_F(DiagnosticsTest, EmptiedOnlyFromTheLimit) {
    std::filesystem::create_directories(logPath.parent_path());
    // One byte below the limit and exactly at it. Below, the new line of 26 bytes is added to the
    // old text; at the limit the old text goes and only the new line remains.
    for (std::uintmax_t size : {Diagnostics::emptiedFromBytes - 1, Diagnostics::emptiedFromBytes}) {
        std::ofstream(logPath, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
        {
            Diagnostics log(logPath, [] { return fixedTime; });
            log.record("novo");
        }
        const std::string line = "2026-12-12T21:56:25Z novo\n";
        if (size < Diagnostics::emptiedFromBytes) {
            EXPECT_EQ(std::filesystem::file_size(logPath), size + line.size());
        } else {
            EXPECT_EQ(logContents(logPath), line);
        }
    }
}

TEST_F(DiagnosticsTest, ExportOfAMissingLogSaysNothingWasRecorded) {
    Diagnostics log(logPath);
    const auto destination = root / "veltrano-diagnostico.log";
    log.exportTo(destination);
    EXPECT_EQ(logContents(destination), "Nenhum evento registrado.\n");
    EXPECT_EQ(logContents(destination).size(), 26u);
    // The export is readable and writable by its owner alone, like the log itself.
    EXPECT_EQ(std::filesystem::status(destination).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(DiagnosticsTest, ExportWaitsForEveryEarlierRecord) {
    Diagnostics log(logPath, [] { return fixedTime; });
    for (int i = 0; i < 200; ++i) log.record("linha " + std::to_string(i));
    const auto destination = root / "export.log";
    log.exportTo(destination);
    const std::string exported = logContents(destination);
    EXPECT_NE(exported.find("Z linha 0\n"), std::string::npos);
    EXPECT_TRUE(exported.ends_with("Z linha 199\n"));
}

TEST_F(DiagnosticsTest, ExportToAnUnwritablePlaceThrows) {
    Diagnostics log(logPath);
    log.record("x");
    // The export does not create missing folders for its destination, and unlike a failed record
    // it tells the caller.
    EXPECT_THROW(log.exportTo(root / "no such folder" / "out.log"), std::system_error);
}

TEST_F(DiagnosticsTest, AnUnwritableLogLosesLinesSilently) {
    // The log's folder is a file: nothing can be written, and nothing may fail for the caller.
    std::ofstream(root / "blocked", std::ios::binary) << "x";
    Diagnostics log(root / "blocked" / "diagnostic.log");
    log.record("perdida");
    const auto destination = root / "out.log";
    // Exporting still works and gives the same text as for a log that never existed.
    log.exportTo(destination);
    EXPECT_EQ(logContents(destination), "Nenhum evento registrado.\n");
}

TEST_F(DiagnosticsTest, ConcurrentWritersGetWholeLinesInTheirOwnOrder) {
    constexpr int writers = 4, perWriter = 500;
    {
        Diagnostics log(logPath, [] { return fixedTime; });
        std::vector<std::thread> threads;
        for (int w = 0; w < writers; ++w) {
            // The writer's number is captured by value because w changes while the threads run.
            // The log is captured by reference, which holds because the threads are joined before
            // it is destroyed.
            threads.emplace_back([&log, w] {
                for (int i = 0; i < perWriter; ++i) {
                    std::ostringstream message;
                    message << 'w' << w << ' ' << i;
                    log.record(message.str());
                }
            });
        }
        for (auto& thread : threads) thread.join();
    }
    std::istringstream lines(logContents(logPath));
    std::map<int, int> next;
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ASSERT_TRUE(line.starts_with("2026-12-12T21:56:25Z w")) << line;
        // The time and the space after it take 21 characters and the "w" one more, so the writer's
        // number starts at 22. A line ending in "w3 17" gives writer 3 and index 17.
        const int writer = std::stoi(line.substr(22));
        const int index = std::stoi(line.substr(line.rfind(' ') + 1));
        // A writer's counter starts at 0 when first looked up. Lines of different writers may mix
        // freely, but each writer's own must run 0, 1, 2 without gap or repeat.
        EXPECT_EQ(index, next[writer]++) << line;
        ++count;
    }
    // Catches lines lost at a writer's end, which leave no gap in the numbers: 4 times 500 makes
    // 2000.
    EXPECT_EQ(count, writers * perWriter);
}

// Returns the permission bits with the set-id and sticky bits, so an extra one of those also fails
// a comparison. A path that cannot be examined gives 0, which matches none of the expected values.
unsigned permissionsOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// The log names users, hosts and failures: the owner's alone, whatever the umask, and an older
// log or folder with wider bits is narrowed.
TEST_F(DiagnosticsTest, TheLogAndItsFolderAreTheOwnersAlone) {
    // With an empty umask nothing is masked out on creation, so the narrow bits checked below can
    // only come from the log's own doing.
    const mode_t previousMask = ::umask(0);
    {
        Diagnostics log(logPath);
        log.record("primeira");
    }
    EXPECT_EQ(permissionsOf(logPath), 0600u);
    EXPECT_EQ(permissionsOf(logPath.parent_path()), 0700u);

    ::chmod(logPath.c_str(), 0644);
    ::chmod(logPath.parent_path().c_str(), 0755);
    {
        // Opening the existing log again must bring 0644 back to 0600 and the folder's 0755 back
        // to 0700, and still write the new line.
        Diagnostics log(logPath);
        log.record("segunda");
    }
    EXPECT_EQ(permissionsOf(logPath), 0600u);
    EXPECT_EQ(permissionsOf(logPath.parent_path()), 0700u);
    EXPECT_NE(logContents(logPath).find("segunda"), std::string::npos);
    ::umask(previousMask);
}

// A log that others may read and that cannot be narrowed gets no line, and the refusal is said.
TEST_F(DiagnosticsTest, ALogThatCannotBeNarrowedIsRefused) {
    std::filesystem::create_directories(logPath.parent_path());
    std::ofstream(logPath) << "antiga\n";
    ::chmod(logPath.c_str(), 0644);
    // Set only after the file has its text and its wide bits, since the flag would refuse the
    // chmod. As a local it is destroyed before the fixture's folder, which could not be removed
    // while the flag stands.
    const veltrano::testing::AppendOnlyFile unchangeable(logPath);
    if (!unchangeable.held()) GTEST_SKIP() << "the append-only flag takes the superuser and a file system that keeps it";
    ::testing::internal::CaptureStderr();
    {
        Diagnostics log(logPath);
        log.record("nova");
    }
    // Taken after the log is destroyed, so a message from the writing of the queue is included.
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("registro de diagnóstico desativado: não foi possível deixar o arquivo " + logPath.string() +
                        " só para o dono"),
              std::string::npos)
        << said;
    EXPECT_EQ(logContents(logPath), "antiga\n");
}

// What another user laid out where the log should be is never written through, nor emptied.
TEST_F(DiagnosticsTest, ALinkOrAFolderOfSomeoneElseIsNeverWritten) {
    const auto victim = root / "victim.txt";
    // Exactly at the limit, so following the link would show either way: as an added line or as an
    // emptied file.
    const std::string victimText(Diagnostics::emptiedFromBytes, 'v');  // big enough to be emptied
    struct Case {
        const char* what;
        std::function<bool(const std::filesystem::path& folder)> layOut;  // false: cannot on this machine
    };
    const Case cases[] = {
        {"the log is a link",
         [&](const std::filesystem::path& folder) {
             std::filesystem::create_directories(folder);
             std::filesystem::create_symlink(victim, folder / "diagnostic.log");
             return true;
         }},
        {"the folder is a link",
         [&](const std::filesystem::path& folder) {
             // Here the log's own folder is the link, and the folder it leads to holds a second
             // link to the victim.
             std::filesystem::create_directories(root / "elsewhere");
             std::filesystem::create_symlink(root / "elsewhere", folder);
             std::filesystem::create_symlink(victim, root / "elsewhere" / "diagnostic.log");
             return true;
         }},
        {"the folder is someone else's",
         [&](const std::filesystem::path& folder) {
             // The link is planted while the folder still belongs to this process; ownership is
             // given away last.
             std::filesystem::create_directories(folder);
             ::chmod(folder.c_str(), 0777);
             std::filesystem::create_symlink(victim, folder / "diagnostic.log");
             // Only the superuser can give a folder away.
             return ::chown(folder.c_str(), 65534, 65534) == 0;
         }},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(victim, std::ios::binary) << victimText;
        // A new folder for each case, log-1 to log-3, so no layout meets the remains of another.
        const auto folder = root / ("log-" + std::to_string(++index));
        // Leaves out only the case this machine cannot lay out; the others still count.
        if (!c.layOut(folder)) continue;
        {
            Diagnostics log(folder / "diagnostic.log");
            log.record("intrusa");
        }
        EXPECT_TRUE(logContents(victim) == victimText);  // (not printed: a megabyte)
    }
}

// Without HOME (a service, a cron job) the log still lives in the account's own home, never in the
// shared temporary folder.
TEST(DiagnosticsPathTest, WithoutHomeNotInTheSharedTemporaryFolder) {
    // Copied into strings because the pointers from getenv may no longer be valid once the
    // environment changes.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const std::string data = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    unsetenv("HOME");
    unsetenv("XDG_DATA_HOME");
    const auto path = Diagnostics::defaultPath();
    // Restored before the checks, so a failure here does not leave later tests without HOME.
    if (!home.empty()) setenv("HOME", home.c_str(), 1);
    if (!data.empty()) setenv("XDG_DATA_HOME", data.c_str(), 1);

    const auto temporary = std::filesystem::temp_directory_path();
    EXPECT_FALSE(path.string().starts_with(temporary.string())) << path;
    // The expected path comes from the account database. When that gives no absolute home folder
    // the default path must be empty, not a fallback in a shared place.
    if (const passwd* account = ::getpwuid(::getuid()); account && account->pw_dir && *account->pw_dir == '/') {
        EXPECT_EQ(path, std::filesystem::path(account->pw_dir) / ".local/share/Veltrano Local/diagnostic.log");
    } else {
        EXPECT_TRUE(path.empty()) << path;
    }
}

TEST(DiagnosticsPathTest, UnderTheUserDataFolder) {
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string previous = saved ? saved : "";
    setenv("XDG_DATA_HOME", "/tmp/veltrano-data", 1);
    EXPECT_EQ(Diagnostics::defaultPath(), std::filesystem::path("/tmp/veltrano-data/Veltrano Local/diagnostic.log"));
    // A null pointer means the variable was not set, so it is removed again rather than left as an
    // empty string.
    if (saved) setenv("XDG_DATA_HOME", previous.c_str(), 1); else unsetenv("XDG_DATA_HOME");
}

}  // namespace
