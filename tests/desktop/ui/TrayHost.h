#pragma once

// A system tray on the virtual display DISPLAY names (trayer): the manager a tray icon docks into.
// Stopped by its PID when the object goes, or earlier with stop().

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace veltrano::testing {

class TrayHost {
public:
    TrayHost() = default;
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    bool start() {
        pid_ = fork();
        if (pid_ == 0) {
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            execlp("trayer", "trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "240",
                   "--height", "32", "--SetDockType", "true", static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid_ > 0;
    }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    ~TrayHost() { stop(); }

private:
    pid_t pid_ = -1;
};

}  // namespace veltrano::testing
