#include "app/Diagnostics.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <system_error>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/UserFolders.h"
#include "protocol/AtomicFile.h"
#include "protocol/SystemErrorText.h"

namespace veltrano {

namespace {

// The log is only ever read back whole by an export; anything this big was not written by us.
constexpr std::size_t longestExport = 64u * 1024 * 1024;

}  // namespace

std::filesystem::path Diagnostics::defaultPath() {
    const auto data = userDataFolder();
    if (!data) return {};
    return *data / "Veltrano Local" / "diagnostic.log";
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
    // A failure crosses over as the only hold on its exception, taken after the writer's own hold
    // has ended: the last release (which frees it) is then always the caller's. libstdc++ counts
    // an exception's holders out of the thread checker's sight, and a late release here would be
    // reported as freeing what the caller read.
    std::promise<std::exception_ptr> done;
    auto finished = done.get_future();
    enqueue([&] {
        std::exception_ptr failure;
        try {
            std::string contents;
            try {
                contents = readFile(path_, longestExport);
            } catch (const std::system_error&) {
                contents = emptyLogText;
            }
            writeFileAtomically(destination, contents);
        } catch (...) {
            failure = std::current_exception();
        }
        done.set_value(std::move(failure));
    });
    if (auto failure = finished.get()) std::rethrow_exception(failure);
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
    if (path_.empty()) {
        refuse("nenhuma pasta de dados deste usuário");
        return;
    }
    try {
        makePrivateFolder(path_.parent_path());
    } catch (const std::exception& failure) {
        refuse(failure.what());
        return;
    }

    // Never through a link, never into a file of someone else: the folder is ours now, but what
    // lies in it may have been put there before.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        if (errno == ELOOP) refuse("o arquivo " + path_.string() + " é um atalho");
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        refuse("o arquivo " + path_.string() + " não é um arquivo comum deste usuário");
        return;
    }
    // The log names users, hosts and failures: the owner's alone, also when an older version made it
    // wider; one that cannot be narrowed is not written to.
    if (const auto narrowing = narrowToOwner(fd, info, S_IRUSR | S_IWUSR)) {
        ::close(fd);
        refuse("não foi possível deixar o arquivo " + path_.string() + " só para o dono (" + systemErrorText(narrowing) + ")");
        return;
    }
    if (static_cast<std::uintmax_t>(info.st_size) >= emptiedFromBytes && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return;
    }

    const std::string text = line(time, message);
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fd);
}

void Diagnostics::refuse(const std::string& reason) {
    if (refused_) return;
    refused_ = true;
    // Said once, where whoever started the process looks; the application goes on without the log.
    std::fprintf(stderr, "veltrano: registro de diagnóstico desativado: %s.\n", reason.c_str());
}

}  // namespace veltrano
