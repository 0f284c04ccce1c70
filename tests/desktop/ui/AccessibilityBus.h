#pragma once

// The accessibility bus of a test run's own: a private session bus that offers nothing to be
// started on demand, and the AT-SPI bus launcher on it (at-spi2-core), whose own bus keeps its
// socket in a folder of the run's. Both are stopped by their PIDs when the object goes, and by the
// kernel when the test process dies first; the launcher takes its bus and the registry down with it.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "Patience.h"

namespace veltrano::testing {

class AccessibilityBus {
public:
    // `folder`: where the buses keep their sockets and the session bus its configuration.
    explicit AccessibilityBus(std::string folder) : folder_(std::move(folder)) {}
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    // Starts both and points DBUS_SESSION_BUS_ADDRESS at the session bus; false, with the reason
    // on stderr, when either does not come up.
    bool start() {
        if (!startSessionBus()) return false;
        launcher_ = fork();
        if (launcher_ == 0) {
            quiet();
            // The launcher puts its bus's socket under the runtime folder: one of this run's own.
            setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
            execl("/usr/libexec/at-spi-bus-launcher", "at-spi-bus-launcher", "--launch-immediately",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        if (launcher_ < 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + veltrano::testing::patience;
        while (!answers()) {
            int status = 0;
            if (waitpid(launcher_, &status, WNOHANG) == launcher_) {
                launcher_ = -1;
                std::fprintf(stderr, "at-spi-bus-launcher did not run: install at-spi2-core (scripts/setup.sh)\n");
                return false;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "the accessibility bus (org.a11y.Bus) did not come up\n");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    ~AccessibilityBus() {
        for (pid_t pid : {launcher_, sessionBus_}) {
            if (pid <= 0) continue;
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

private:
    // In the child: its output dropped, and the end of the test process its end too.
    static void quiet() {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }

    bool startSessionBus() {
        const std::string configuration = folder_ + "/session-bus.conf";
        std::ofstream(configuration)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir=" << folder_ << "</listen>"
               "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        int report[2];
        if (pipe(report) != 0) return false;
        sessionBus_ = fork();
        if (sessionBus_ == 0) {
            close(report[0]);
            quiet();
            const std::string fd = "--print-address=" + std::to_string(report[1]);
            execlp("dbus-daemon", "dbus-daemon", ("--config-file=" + configuration).c_str(), "--nofork", fd.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(report[1]);
        std::string address;
        char c = 0;
        while (read(report[0], &c, 1) == 1 && c != '\n') address += c;
        close(report[0]);
        if (sessionBus_ < 0 || address.empty()) {
            std::fprintf(stderr, "dbus-daemon did not start a session bus: install dbus (scripts/setup.sh)\n");
            return false;
        }
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        return true;
    }

    // Whether the launcher answers on the session bus with its bus's address.
    static bool answers() {
        return std::system("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                           "org.a11y.Bus.GetAddress >/dev/null 2>&1") == 0;
    }

    std::string folder_;
    pid_t sessionBus_ = -1;
    pid_t launcher_ = -1;
};

}  // namespace veltrano::testing
