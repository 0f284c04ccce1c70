#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <QUrl>

#include "protocol/LoginInfo.h"
#include "relay/EventThread.h"
#include "relay/RelayAddress.h"
#include "relay/RelaySocket.h"

class QTimer;
class QWebSocket;

namespace veltrano {

class RelayPipe;

inline constexpr const char* relayLostText = "Ponte de internet desconectada. Reconectando…";
inline constexpr const char* relaySilentText = "A ponte de internet parou de responder. Reconectando…";

// The central's side of the internet relay: one control socket ("host") registered with the relay,
// and for every participant the relay announces ("incoming") a "bridge" socket joined by a RelayPipe
// to a new TCP connection to the central's own port on 127.0.0.1. The central sees a relayed
// participant as one more local connection and runs the same encrypted login with it.
//
// Threads: everything lives on the host's own thread ("tolv.relay.host"), which plays the part of
// an actor: the control loop, the keepalive, the bridges and their pipes. start() and stop() block
// their caller (never call them on the host's thread); onFailure runs on the host's thread after the
// host has stopped itself, at most once, and must not destroy the host there. A host is started at
// most once; start a new one after stop().
class RelayHost {
public:
    struct Timing {
        std::chrono::milliseconds pingPause = std::chrono::seconds(10);
        std::chrono::milliseconds pongTimeout = std::chrono::seconds(20);
        std::chrono::milliseconds readyTimeout = firstFrameTimeout;
        int mostBridges = 72;  // bridges open or opening at once
    };

    static constexpr std::size_t shortestHostToken = shortestRelayToken;  // bytes, visible ASCII (usableRelayToken)

    RelayHost() : RelayHost(Timing()) {}
    explicit RelayHost(Timing timing);
    ~RelayHost();
    RelayHost(const RelayHost&) = delete;
    RelayHost& operator=(const RelayHost&) = delete;

    // Registers with the relay and returns once registered (and the login information, when given,
    // is sent). Throws NetworkFailure(invalidConfiguration) when already started, for a host token
    // that usableRelayToken refuses or port 0 (nothing is opened); relayURL's refusals; the failure of the
    // first frame (the host is then stopped), RelayRefusal when the relay refuses the host token;
    // NetworkFailure(disconnected) when stop() came first, also before start() was called (nothing
    // is opened then). Login information that cannot be encoded (invalidConfiguration) or sent
    // (disconnected) fails the start with the host still active: the caller stops it.
    void start(const std::string& url, const std::string& hostToken, std::uint16_t centralPort,
               const std::optional<PasswordLogin::Info>& loginInfo, std::function<void(std::string)> onFailure);

    // Closes the control socket and every bridge with 1001; never reports. Idempotent.
    void stop();

    // Bridges open or opening now.
    int bridgeCount();

private:
    struct Bridge {
        QWebSocket* ws = nullptr;
        RelayPipe* pipe = nullptr;
    };

    void onRegistered(std::exception_ptr failure);
    void onControlText(const QString& text);
    void openBridge(const std::string& id, const std::string& ticket);
    void endBridge(const std::string& id, QWebSocket* ws);
    void closeBridge(Bridge& bridge);
    void ping();
    void fail(const char* text);
    void stopHere();

    const Timing timing_;
    EventThread thread_{QStringLiteral("tolv.relay.host")};

    // Touched only on the host's thread.
    QUrl base_;
    std::string hostToken_;
    std::uint16_t centralPort_ = 0;
    std::optional<PasswordLogin::Info> loginInfo_;
    std::function<void(std::string)> onFailure_;
    QWebSocket* control_ = nullptr;
    QTimer* pause_ = nullptr;    // until the next ping
    QTimer* pongWait_ = nullptr; // until the pong is overdue
    std::map<std::string, Bridge> pipes_;
    bool started_ = false;
    bool active_ = false;
    bool stopped_ = false;  // stop() came: no start may open anything any more
    std::function<void(std::exception_ptr)> registered_;  // finishes start()
};

}  // namespace veltrano
