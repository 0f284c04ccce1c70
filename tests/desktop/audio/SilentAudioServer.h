#pragma once

// An audio server that takes connections and never answers, as clients see a PulseAudio or
// PipeWire stopped with SIGSTOP: the kernel queues the connection and the client's greeting, and
// nothing comes back. While it lives, PULSE_SERVER points at it.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veltrano::testing {

class SilentAudioServer {
public:
    SilentAudioServer() {
        char pattern[] = "/tmp/veltrano-silent-audio.XXXXXX";
        folder_ = ::mkdtemp(pattern);
        const auto path = folder_ / "native";
        socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        ready_ = socket_ >= 0 && ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                 ::listen(socket_, 128) == 0;
        if (const char* previous = std::getenv("PULSE_SERVER")) previous_ = previous;
        ::setenv("PULSE_SERVER", ("unix:" + path.string()).c_str(), 1);
    }
    ~SilentAudioServer() {
        if (previous_)
            ::setenv("PULSE_SERVER", previous_->c_str(), 1);
        else
            ::unsetenv("PULSE_SERVER");
        for (const int taken : taken_) ::close(taken);
        if (socket_ >= 0) ::close(socket_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    SilentAudioServer(const SilentAudioServer&) = delete;
    SilentAudioServer& operator=(const SilentAudioServer&) = delete;

    bool ready() const { return ready_; }
    // A client has connected (its connection waits in the listen queue until stillHeld takes it).
    bool contacted() const {
        pollfd waiting{socket_, POLLIN, 0};
        return ::poll(&waiting, 1, 0) == 1 && (waiting.revents & POLLIN);
    }

    // Some client that connected still holds its connection: it has not given up on the server.
    // Takes the connections waiting in the listen queue (answering them no more than before), so
    // contacted() no longer sees them.
    bool stillHeld() {
        while (contacted()) {
            const int taken = ::accept4(socket_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (taken < 0) break;
            taken_.push_back(taken);
        }
        for (const int taken : taken_) {
            char greeting[4096];
            ssize_t got;
            while ((got = ::recv(taken, greeting, sizeof greeting, 0)) > 0) {
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        }
        return false;
    }

private:
    std::filesystem::path folder_;
    int socket_ = -1;
    std::vector<int> taken_;
    bool ready_ = false;
    std::optional<std::string> previous_;
};

}  // namespace veltrano::testing
