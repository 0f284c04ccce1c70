#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "protocol/RelayInvitation.h"
#include "relay/EventThread.h"
#include "relay/RelaySocket.h"

class QTcpServer;
class QWebSocket;

namespace veltrano {

class RelayPipe;

// The client's way through the relay: one relay socket ("client", or "client-login" for a password
// login) and a listener on 127.0.0.1 that takes exactly one local connection and pumps it through
// that socket. The client's Wire connects to the listener, so the TLS session and the login run end
// to end with the central; the relay carries ciphertext only.
//
// Threads: the socket, the listener and the pipe live on the tunnel's own thread
// ("tolv.relay.loopback"). The constructor and open() block their caller; stop() may come from any
// thread, any number of times, and returns without waiting. Destroy the tunnel on a thread other
// than its own.
class RelayClientTunnel {
public:
    // Throws NetworkFailure(invalidConfiguration) for a join token under 32 characters (unless it is a
    // password login) and relayURL's refusals, before anything is opened. Otherwise the relay socket
    // starts opening at once.
    explicit RelayClientTunnel(const RelayInvitation& relay,
                               std::chrono::milliseconds readyTimeout = firstFrameTimeout);
    ~RelayClientTunnel();
    RelayClientTunnel(const RelayClientTunnel&) = delete;
    RelayClientTunnel& operator=(const RelayClientTunnel&) = delete;

    // Waits for the relay's "ready", then listens on 127.0.0.1 and returns the port. Throws the
    // failure of the first frame, the listener's failure, or NetworkFailure(disconnected) when the
    // tunnel was stopped. Called once. Does not stop the tunnel on failure: the caller does.
    std::uint16_t open();

    void stop();

private:
    void onReady(std::exception_ptr failure);
    void onConnection();
    void closeAll();

    EventThread thread_{QStringLiteral("tolv.relay.loopback")};
    // Touched only on the tunnel's thread.
    QWebSocket* ws_ = nullptr;
    QTcpServer* listener_ = nullptr;
    RelayPipe* pipe_ = nullptr;
    bool piped_ = false;
    bool decided_ = false;  // open()'s result is set

    std::promise<std::uint16_t> opened_;
    std::future<std::uint16_t> openResult_ = opened_.get_future();

    // Decides the race between a late local connection and stop().
    std::mutex lock_;
    bool stopped_ = false;
};

}  // namespace veltrano
