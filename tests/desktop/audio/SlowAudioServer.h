/*
 * Listens on a socket of its own, opens a connection to the real server for each client that
 * connects, and relays between the two from one thread. A client's bytes go on at once, while the
 * server's are queued with a due time and written once it has passed. The constructor sets
 * everything up and starts the thread last, so a thread that runs means a setup that succeeded.
 * The destructor stops that thread through a pipe before it closes what the thread uses. Make the
 * object before the client that is to be slowed, since the address travels through the
 * environment.
 */
#pragma once

// An audio server that answers every request, but late: what the real server (the one PULSE_SERVER
// names) sends reaches the client `delay` after it was sent, as from a server under heavy load. While
// it lives, PULSE_SERVER points at it, and the process's clients keep off shared memory, which a
// relay of the socket's bytes cannot carry.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace veltrano::testing {

class SlowAudioServer {
public:
    using Clock = std::chrono::steady_clock;

    explicit SlowAudioServer(std::chrono::milliseconds delay) : delay_(delay) {
        const char* real = std::getenv("PULSE_SERVER");
        // Only a Unix socket can be relayed here. With any other address the object stays idle and
        // `ready()` is false.
        if (!real || !std::string(real).starts_with("unix:")) return;
        // Drops the five characters of "unix:", so "unix:/run/native" leaves "/run/native".
        real_ = std::string(real).substr(5);
        previousServer_ = real;
        if (const char* config = std::getenv("PULSE_CLIENTCONFIG")) previousConfig_ = config;

        char pattern[] = "/tmp/veltrano-slow-audio.XXXXXX";
        folder_ = ::mkdtemp(pattern);
        // The unnamed stream is closed at the end of this statement, so the file is whole before a
        // client is pointed at it.
        std::ofstream(folder_ / "client.conf") << "enable-shm = no\nautospawn = no\n";
        const auto path = folder_ / "native";
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto address = addressOf(path.string());
        // The socket already listens when PULSE_SERVER changes below, so a client that connects
        // before the thread runs waits in the backlog.
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0)
            return;
        ::setenv("PULSE_SERVER", ("unix:" + path.string()).c_str(), 1);
        ::setenv("PULSE_CLIENTCONFIG", (folder_ / "client.conf").c_str(), 1);
        relay_ = std::thread([this] { serve(); });
    }
    ~SlowAudioServer() {
        // The byte ends a `poll` that may have no timeout. The join has to come before the
        // descriptors are closed, because the thread uses them until it returns.
        if (relay_.joinable()) {
            const char end = 0;
            [[maybe_unused]] const auto written = ::write(wake_[1], &end, 1);
            relay_.join();
        }
        if (previousServer_) ::setenv("PULSE_SERVER", previousServer_->c_str(), 1);
        if (previousConfig_)
            ::setenv("PULSE_CLIENTCONFIG", previousConfig_->c_str(), 1);
        else
            ::unsetenv("PULSE_CLIENTCONFIG");
        for (const int fd : {listener_, wake_[0], wake_[1]})
            if (fd >= 0) ::close(fd);
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    SlowAudioServer(const SlowAudioServer&) = delete;
    SlowAudioServer& operator=(const SlowAudioServer&) = delete;

    // Whether a real server was there to relay to, and the relay runs.
    bool ready() const { return relay_.joinable(); }

private:
    // What one `recv` from the server gave, and when the client may have it.
    struct Held {
        Clock::time_point due;
        std::string bytes;
    };
    // One client and the connection opened for it. A `client` of -1 marks a pair already closed,
    // to be erased at the end of the round.
    struct Pair {
        int client = -1;
        int server = -1;
        std::deque<Held> toClient;
    };

    static sockaddr_un addressOf(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds, so the last byte stays zero from the
        // initialization and ends the string.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        return address;
    }

    // `send` may take only part of the data, so this goes on until all is written. MSG_NOSIGNAL
    // turns a peer that has gone into a false result instead of a SIGPIPE that would end the test
    // process.
    static bool writeAll(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const auto written = ::send(fd, data, size, MSG_NOSIGNAL);
            if (written <= 0) return false;
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return true;
    }

    void serve() {
        std::vector<Pair> pairs;
        for (;;) {
            // Rebuilt each round in a fixed order: the wake pipe, the listener, then two entries
            // for each pair.
            std::vector<pollfd> watched{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            for (const auto& pair : pairs) {
                watched.push_back({pair.client, POLLIN, 0});
                watched.push_back({pair.server, POLLIN, 0});
            }
            // Stays -1, which waits without limit, unless some pair holds bytes. The delay is the
            // same for all, so the front of a queue is its earliest.
            int timeout = -1;
            const auto now = Clock::now();
            for (const auto& pair : pairs)
                if (!pair.toClient.empty()) {
                    // Rounded up, so that 2.3 ms left waits 3 ms; rounding down would wake too
                    // early and spin on zero timeouts. Overdue bytes give a negative wait, raised
                    // to 0 because `poll` takes a negative timeout as endless.
                    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(pair.toClient.front().due - now).count();
                    const int capped = static_cast<int>(std::max<long long>(wait, 0));
                    timeout = timeout < 0 ? capped : std::min(timeout, capped);
                }
            // An interrupted `poll` leaves no usable results, so the round starts over.
            if (::poll(watched.data(), watched.size(), timeout) < 0) continue;
            if (watched[0].revents) break;

            char buffer[65536];
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                auto& pair = pairs[i];
                // Pair `i` has entries 2 + 2i and 3 + 2i: pair 1 is at 4 and 5. This holds only
                // while `pairs` keeps its size and order through the loop.
                const auto& fromClient = watched[2 + 2 * i];
                const auto& fromServer = watched[3 + 2 * i];
                bool open = true;
                // A hang-up or an error sets `revents` too, though only POLLIN was asked for.
                // `recv` then returns what is left, or 0 or less, which closes the pair.
                if (fromClient.revents) {
                    const auto got = ::recv(pair.client, buffer, sizeof(buffer), 0);
                    open = got > 0 && writeAll(pair.server, buffer, static_cast<std::size_t>(got));
                }
                if (open && fromServer.revents) {
                    const auto got = ::recv(pair.server, buffer, sizeof(buffer), 0);
                    if (got > 0)
                        pair.toClient.push_back({Clock::now() + delay_, std::string(buffer, static_cast<std::size_t>(got))});
                    else
                        open = false;
                }
                while (open && !pair.toClient.empty() && pair.toClient.front().due <= Clock::now()) {
                    open = writeAll(pair.client, pair.toClient.front().bytes.data(), pair.toClient.front().bytes.size());
                    pair.toClient.pop_front();
                }
                if (!open) {
                    ::close(pair.client);
                    ::close(pair.server);
                    pair.client = pair.server = -1;
                }
            }
            // Erased only after the loop, and new pairs are added later still, so that the indices
            // above keep matching `watched`.
            std::erase_if(pairs, [](const Pair& pair) { return pair.client < 0; });
            if (watched[1].revents & POLLIN) accept(pairs);
        }
        for (const auto& pair : pairs) {
            ::close(pair.client);
            ::close(pair.server);
        }
    }

    // When the real server can't be reached, the client's connection is closed and no pair is
    // added.
    void accept(std::vector<Pair>& pairs) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto address = addressOf(real_);
        if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(client);
            if (server >= 0) ::close(server);
            return;
        }
        pairs.push_back({client, server, {}});
    }

    const std::chrono::milliseconds delay_;
    std::string real_;
    std::optional<std::string> previousServer_;
    std::optional<std::string> previousConfig_;
    std::filesystem::path folder_;
    int listener_ = -1;
    // The thread polls the read end, [0]; the destructor writes to [1].
    int wake_[2] = {-1, -1};
    std::thread relay_;
};

}  // namespace veltrano::testing
