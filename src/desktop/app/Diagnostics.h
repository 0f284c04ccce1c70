#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace veltrano {

// The diagnostic log: one text file per user with connections, failures and the central's events,
// which the user can export. Any thread records a line and returns at once; the writing happens on
// the log's own thread, so a caller never waits for the disk and never sees a failure.
class Diagnostics {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // A log file larger than this is emptied before the next line: no rotation, no second file.
    static constexpr std::uintmax_t emptiedFromBytes = 1'000'001;
    static constexpr std::string_view emptyLogText = "Nenhum evento registrado.\n";
    static constexpr const char* exportName = "veltrano-diagnostico.log";

    // The process's log: "Veltrano Local/diagnostic.log" under the user's data folder
    // ($XDG_DATA_HOME, ~/.local/share when unset), created on first use: the folder 0700, the file
    // 0600, neither reached through a link nor owned by someone else. An empty path when the user
    // has no data folder: the process then runs without the log.
    static Diagnostics& shared();
    static std::filesystem::path defaultPath();

    // A log of its own at `path` (tests); `clock` gives the time stamp of each line.
    explicit Diagnostics(std::filesystem::path path, Clock clock = std::chrono::system_clock::now);
    // Writes every line recorded before, then ends the writer.
    ~Diagnostics();
    Diagnostics(const Diagnostics&) = delete;
    Diagnostics& operator=(const Diagnostics&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Queues one line; a line that cannot be written is lost silently.
    void record(std::string message);

    // Waits for every line recorded before, then copies the log to `destination` atomically and
    // readable by the owner only; a log that does not exist exports as emptyLogText. Throws
    // std::system_error when the destination cannot be written.
    void exportTo(const std::filesystem::path& destination);

    // "2026-12-12T21:56:25Z message", every line feed of the message turned into a blank.
    static std::string line(std::chrono::system_clock::time_point time, std::string_view message);

private:
    void run();
    void append(const std::string& message, std::chrono::system_clock::time_point time);
    void enqueue(std::function<void()> job);
    // The log cannot be kept where it should be: said once on standard error.
    void refuse(const std::string& reason);

    const std::filesystem::path path_;
    const Clock clock_;

    // Guards the job queue and the stop flag; held only to queue or take a job, never while writing.
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    bool refused_ = false;  // touched only on the writer's thread
    std::thread writer_;  // "veltrano.diagnostics"; last, so it starts after the state it reads
};

}  // namespace veltrano
