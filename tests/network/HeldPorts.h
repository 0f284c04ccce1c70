#pragma once

// Ports a test holds. A port picked free and bound later may be taken in between by a test running
// beside this one; so a test either binds port 0 and keeps what it got, or, where the thing under
// test must be told its port before it binds, tries again on a fresh port when it finds it taken.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTcpServer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "network/EventLoopWait.h"

namespace veltrano::testing {

// A loopback TCP port bound and never listened on: connections to it are refused for as long as
// this lives, and nobody else can listen there meanwhile.
class ClosedPort {
public:
    ClosedPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (socket_ >= 0 && ::bind(socket_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~ClosedPort() {
        if (socket_ >= 0) ::close(socket_);
    }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    std::uint16_t port() const { return port_; }
    // Starts listening on the port and hands the socket over (its new owner closes it).
    int listen() {
        const int socket = socket_;
        socket_ = -1;
        if (socket >= 0) ::listen(socket, SOMAXCONN);
        return socket;
    }

private:
    int socket_;
    std::uint16_t port_ = 0;
};

// Calls `bind` with ports that were free a moment before, until one of them is taken by it (it
// answers true) or ten have been lost to others; gives the port it took, or 0.
inline std::uint16_t bindFreshPort(const std::function<bool(std::uint16_t port)>& bind) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        const std::uint16_t port = freePort();
        if (port != 0 && bind(port)) return port;
    }
    return 0;
}

// Below the range the kernel hands out (for port 0 and for outgoing connections) nobody binds a port
// unless told to: the tests that must tell a program its port before it binds take theirs there.
// A port is claimed with a lock on a file named after it, which every test's pick respects and which
// lasts as long as the claiming process: two tests running side by side never pick the same port,
// nor probe one the other is binding. Says whether this process now holds the claim.
inline bool claimPort(std::uint16_t port) {
    const std::filesystem::path folder = "/tmp/veltrano-test-ports";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::filesystem::permissions(folder, std::filesystem::perms::all, ignored);
    const int file = ::open((folder / std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (file < 0) return false;
    if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        ::close(file);
        return false;
    }
    return true;  // the file stays open: the claim ends with the process
}

// A claimed port p with p and p + 2 free (a central takes p, its login-info service p + 2), or 0.
inline std::uint16_t claimedCentralPort() {
    static std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(20000, 32000)(random));
        if (!claimPort(port) || !claimPort(static_cast<std::uint16_t>(port + 2))) continue;
        QTcpServer first, second;
        if (first.listen(QHostAddress::Any, port) && second.listen(QHostAddress::Any, static_cast<std::uint16_t>(port + 2)))
            return port;
    }
    return 0;
}

}  // namespace veltrano::testing
