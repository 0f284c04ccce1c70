#pragma once

#include <QThread>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "studio/ControlRecords.h"

class QObject;

namespace veltrano {

namespace detail {
class ControlService;
}

// How long a connection of the HTTP control may take. The application keeps these; a test lengthens
// one so that on a busy machine nothing but the behaviour it checks can end a connection.
struct ControlLimits {
    std::chrono::milliseconds connectionLife{5000};  // from its acceptance
    // A handler that has taken a command answers within microseconds; this only bounds a handler
    // that hangs, so that its connection still ends.
    std::chrono::milliseconds takenCommandGrace{5000};
    // After the answer our side is shut for writing while whatever the client still sends is read
    // and dropped: closing with unread input would reset the connection and could take the answer
    // with it.
    std::chrono::milliseconds lingerLimit{1000};
};

// The local HTTP control endpoint for button surfaces: "GET /status" and "POST /control" with a
// bearer token, one request per connection, one JSON answer, then close. It listens on 127.0.0.1
// only, unless other computers of the network are allowed. It knows nothing of talk: every accepted
// request becomes a ControlCommand for the handler, whose ControlStatus (200) or thrown error (409
// with {"error": its text}) is the answer.
//
// Sockets, parsing and every connection's timers run on the server's own thread,
// "veltrano.control.http". The handler runs on the thread of `context` (the application model's),
// so the server never waits for it. A connection lives 5 s from its acceptance. At most 32 are
// open; when they are, a newcomer takes the place of the oldest whose request head has not arrived
// whole, so whoever can connect cannot keep a button surface out by sending a byte now and then. A command still
// waiting for the handler when those 5 s are up is withdrawn: the handler is never called for it,
// and the client hears 409 "Sem resposta a tempo; o comando não foi executado." So a client hears
// the outcome of every command that was carried out, and a command it was told failed has done
// nothing. A command the handler has already taken is answered when the handler returns (it must
// return promptly: it may not wait for the network).
class ControlServer {
public:
    // Runs on the context's thread. Returns the status after acting on the command, or throws to
    // refuse it; the error's what() is the text the client gets.
    using Handler = std::function<ControlStatus(const ControlCommand&)>;

    static constexpr std::uint16_t defaultPort = 49641;
    static constexpr std::size_t shortestToken = 32;  // characters

    // Throws NetworkFailure(invalidConfiguration) for a token of fewer than 32 characters. Port 0
    // picks a free port (see port()). `context` must outlive the server; null runs the handler on
    // the server's own thread, where it must return at once. Nothing listens yet.
    ControlServer(std::uint16_t port, bool allowLAN, std::string token, Handler handler, QObject* context = nullptr,
                  ControlLimits limits = {});
    // Stops and ends the server's thread. Never destroy it from the handler.
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Returns once the server accepts connections. Throws TransportFailure (the system's text as its
    // detail) when the port cannot be opened, NetworkFailure(disconnected) once the server was stopped.
    void start();

    // Stops accepting and closes every connection; commands not yet taken by the handler are
    // withdrawn. Callable from any thread. A stopped server is not started again.
    void stop();

    // The port it listens on, once start() has returned.
    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_;
    bool allowLAN_;
    QThread thread_;
    detail::ControlService* service_;
};

}  // namespace veltrano
