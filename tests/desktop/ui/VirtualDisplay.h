#pragma once

// A virtual display of a test run's own, on a number Xvfb picks itself; stopped by its PID when
// the object goes.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace veltrano::testing {

class VirtualDisplay {
public:
    // The screen as Xvfb takes it: width x height x depth.
    explicit VirtualDisplay(std::string screen = "1280x960x24") : screen_(std::move(screen)) {}
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Starts Xvfb and points DISPLAY at it.
    bool start() {
        int report[2];
        if (pipe(report) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            close(report[0]);
            const std::string fd = std::to_string(report[1]);
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            // -noreset: what a test sets on the server (its key repeat) stays when the last client
            // between two tests leaves.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen_.c_str(), "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(report[1]);
        std::string number;
        char c = 0;
        while (read(report[0], &c, 1) == 1 && c != '\n') number += c;
        close(report[0]);
        if (pid_ < 0 || number.empty()) return false;
        setenv("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }

    ~VirtualDisplay() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

private:
    std::string screen_;
    pid_t pid_ = -1;
};

}  // namespace veltrano::testing
