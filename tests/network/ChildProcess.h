#pragma once

// A program a test runs beside itself (a fixture, openssl, ip), started with posix_spawn.
//
// Not QProcess: Qt starts programs with clone(CLONE_VM | CLONE_VFORK), and ThreadSanitizer's
// interceptor of clone treats that as a fork into a separate address space. The child then does its
// after-fork bookkeeping in the parent's memory, on the state of the parent's calling thread: that
// thread's ignore counts stay raised, its locks go unseen from then on, and accesses it orders by a
// mutex are reported as races (and real races on it would be missed). glibc's posix_spawn clones
// internally, out of the interceptor's sight, and its child runs no instrumented code before exec.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace veltrano::testing {

class ChildProcess {
public:
    struct Options {
        bool mergeErrors = true;                 // standard error into the same place as the output
        std::vector<std::string> environment{};  // "NAME=value" entries, in place of this process's own
        std::string outputFile{};                // the output goes to this file (made anew) instead of the pipe
    };

    ChildProcess(const std::string& program, const std::vector<std::string>& arguments) : ChildProcess(program, arguments, Options()) {}

    // `program` is looked up in PATH when it has no slash.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments, const Options& options) {
        int input[2] = {-1, -1};
        int output[2] = {-1, -1};
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
            error_ = std::strerror(errno);
            closeAll(input, output);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        if (options.outputFile.empty()) {
            posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.outputFile.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        if (options.mergeErrors) posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (char** entry = environ; *entry; ++entry)
            if (!replaced(*entry, options)) envp.push_back(*entry);
        for (const auto& entry : options.environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);

        const int status = ::posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        if (status != 0) {
            error_ = std::strerror(status);
            pid_ = -1;
            ::close(input[1]);
            ::close(output[0]);
            return;
        }
        input_ = input[1];
        output_ = output[0];
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // A child still running is killed.
    ~ChildProcess() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            reap(true);
        }
        closeInput();
        if (output_ >= 0) ::close(output_);
    }

    bool started() const { return pid_ > 0; }
    const std::string& error() const { return error_; }
    pid_t pid() const { return pid_; }
    void signal(int number) const {
        if (running()) ::kill(pid_, number);
    }

    bool write(std::string_view bytes) {
        while (!bytes.empty() && input_ >= 0) {
            const ssize_t written = ::write(input_, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return bytes.empty();
    }
    void closeInput() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }

    // Everything read from the child so far.
    const std::string& output() const { return collected_; }
    // Waits up to `limit` for more output and collects what came; false once the output has ended.
    bool readSome(std::chrono::milliseconds limit) {
        if (output_ < 0) return false;
        pollfd ready{output_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) return true;
        char buffer[4096];
        const ssize_t count = ::read(output_, buffer, sizeof buffer);
        if (count > 0) {
            collected_.append(buffer, static_cast<std::size_t>(count));
            return true;
        }
        if (count < 0 && errno == EINTR) return true;
        ::close(output_);
        output_ = -1;
        return false;
    }

    // Collects the output until the child ends, for at most `limit`; false when it is still running.
    bool waitForExit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            reap(false);
            if (!running()) break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            // Once the output has ended the child is on its way out: look again shortly.
            if (!readSome(std::min(left, std::chrono::milliseconds(20)))) ::usleep(5000);
        }
        // What it wrote before it ended.
        while (output_ >= 0) {
            pollfd ready{output_, POLLIN, 0};
            if (::poll(&ready, 1, 0) <= 0 || !readSome(std::chrono::milliseconds(0))) break;
        }
        return true;
    }

    bool running() const { return pid_ > 0 && !ended_; }
    // After waitForExit: whether it exited (rather than being killed by a signal), and its code.
    bool exitedNormally() const { return ended_ && WIFEXITED(status_); }
    int exitCode() const { return ended_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

private:
    // Whether the entry "NAME=value" of this process's environment is set anew for the child.
    static bool replaced(std::string_view entry, const Options& options) {
        const auto name = entry.substr(0, entry.find('='));
        for (const auto& other : options.environment)
            if (std::string_view(other).substr(0, other.find('=')) == name) return true;
        return false;
    }

    static void closeAll(int (&input)[2], int (&output)[2]) {
        for (int fd : {input[0], input[1], output[0], output[1]})
            if (fd >= 0) ::close(fd);
    }

    void reap(bool block) {
        if (!running()) return;
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
        if (done == pid_) {
            status_ = status;
            ended_ = true;
        }
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string collected_;
    std::string error_;
    int status_ = 0;
    bool ended_ = false;
};

}  // namespace veltrano::testing
