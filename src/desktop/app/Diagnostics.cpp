#include "app/Diagnostics.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <system_error>

#include <pthread.h>

#include "protocol/AtomicFile.h"

namespace veltrano {

namespace {

// The log is only ever read back whole by an export; anything this big was not written by us.
constexpr std::size_t longestExport = 64u * 1024 * 1024;

}  // namespace

std::filesystem::path Diagnostics::defaultPath() {
    std::filesystem::path data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        data = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        data = std::filesystem::path(home) / ".local" / "share";
    } else {
        data = std::filesystem::temp_directory_path();
    }
    return data / "Veltrano Local" / "diagnostic.log";
}

Diagnostics& Diagnostics::shared() {
    static Diagnostics instance(defaultPath());
    return instance;
}

Diagnostics::Diagnostics(std::filesystem::path path, Clock clock)
    : path_(std::move(path)), clock_(std::move(clock)), writer_([this] { run(); }) {}

Diagnostics::~Diagnostics() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_one();
    writer_.join();
}

std::string Diagnostics::line(std::chrono::system_clock::time_point time, std::string_view message) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::seconds>(time));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);

    std::string text(stamp);
    text += ' ';
    for (char c : message) text += c == '\n' ? ' ' : c;
    text += '\n';
    return text;
}

void Diagnostics::record(std::string message) {
    // The time is the moment of the call, not of the write, so a busy disk does not skew it.
    const auto time = clock_();
    try {
        enqueue([this, message = std::move(message), time] { append(message, time); });
    } catch (...) {
        // Out of memory: the line is lost, as any failed append is.
    }
}

void Diagnostics::exportTo(const std::filesystem::path& destination) {
    std::promise<void> done;
    auto finished = done.get_future();
    enqueue([&] {
        try {
            std::string contents;
            try {
                contents = readFile(path_, longestExport);
            } catch (const std::system_error&) {
                contents = emptyLogText;
            }
            writeFileAtomically(destination, contents);
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    finished.get();
}

void Diagnostics::enqueue(std::function<void()> job) {
    {
        std::lock_guard guard(lock_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void Diagnostics::run() {
    pthread_setname_np(pthread_self(), "veltrano.diagno");  // the kernel keeps 15 characters
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // stopping, and every line written
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

void Diagnostics::append(const std::string& message, std::chrono::system_clock::time_point time) {
    std::error_code error;
    std::filesystem::create_directories(path_.parent_path(), error);
    if (error) return;

    const auto size = std::filesystem::file_size(path_, error);
    if (!error && size >= emptiedFromBytes) {
        std::FILE* emptied = std::fopen(path_.c_str(), "wb");
        if (!emptied) return;
        std::fclose(emptied);
    }

    const std::string text = line(time, message);
    std::FILE* file = std::fopen(path_.c_str(), "ab");
    if (!file) return;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

}  // namespace veltrano
