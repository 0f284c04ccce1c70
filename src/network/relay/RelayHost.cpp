#include "relay/RelayHost.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>

#include <future>

#include "protocol/TextRules.h"
#include "protocol/VeltranoError.h"
#include "relay/RelayAddress.h"
#include "relay/RelayPipe.h"

namespace veltrano {

namespace {

constexpr std::size_t ticketLength = 64;  // characters
constexpr auto centralAddress = "127.0.0.1";

}  // namespace

RelayHost::RelayHost(Timing timing) : timing_(timing) {}

RelayHost::~RelayHost() {
    stop();
    // Everything on the host's thread goes while the members its callbacks touch still exist.
    thread_.run([this] {
        delete pause_;
        delete pongWait_;
        pause_ = pongWait_ = nullptr;
        control_ = nullptr;
        const auto sockets = thread_.anchor()->children();
        for (QObject* socket : sockets) delete socket;
    });
}

void RelayHost::start(const std::string& url, const std::string& hostToken, std::uint16_t centralPort,
                      const std::optional<PasswordLogin::Info>& loginInfo, std::function<void(std::string)> onFailure) {
    if (thread_.isCurrent()) throw std::logic_error("RelayHost::start would block its own thread");
    bool refused = false;
    thread_.run([&] { refused = started_; });
    if (refused || !usableRelayToken(hostToken) || centralPort == 0)
        throw NetworkFailure(VeltranoError::invalidConfiguration);
    const QUrl base = relayURL(url);

    std::promise<void> registered;
    auto result = registered.get_future();
    thread_.run([&] {
        if (started_) {
            registered.set_exception(std::make_exception_ptr(NetworkFailure(VeltranoError::invalidConfiguration)));
            return;
        }
        // A stop that overtook this start (the owner stops from another thread than it starts on)
        // ends it before it opens anything, as a stop during the wait for "registered" would.
        if (stopped_) {
            registered.set_exception(std::make_exception_ptr(NetworkFailure(VeltranoError::disconnected)));
            return;
        }
        started_ = true;
        base_ = base;
        hostToken_ = hostToken;
        centralPort_ = centralPort;
        loginInfo_ = loginInfo;
        onFailure_ = std::move(onFailure);
        registered_ = [promise = std::make_shared<std::promise<void>>(std::move(registered))](std::exception_ptr failure) {
            if (failure) promise->set_exception(failure);
            else promise->set_value();
        };
        control_ = openRelaySocket(base_, QStringLiteral("host"), hostToken_, {}, thread_.anchor());
        active_ = true;
        awaitReady(control_, "registered", [this](std::exception_ptr failure) { onRegistered(failure); },
                   timing_.readyTimeout);
    });
    result.get();
}

void RelayHost::onRegistered(std::exception_ptr failure) {
    auto finish = std::move(registered_);
    if (!finish) return;
    if (!active_) return finish(std::make_exception_ptr(NetworkFailure(VeltranoError::disconnected)));
    if (failure) {
        stopHere();
        return finish(failure);
    }
    if (loginInfo_) {
        // Without the record, participants who log in with a password cannot reach the central:
        // a record that cannot be sent fails the start, and the owner stops the host.
        std::string text;
        try {
            auto message = PasswordLogin::toJson(*loginInfo_);
            message["type"] = "loginInfo";
            text = message.dump();
        } catch (const nlohmann::json::exception&) {
            return finish(std::make_exception_ptr(NetworkFailure(VeltranoError::invalidConfiguration)));
        }
        const QByteArray payload = QByteArray::fromStdString(text);
        if (control_->state() != QAbstractSocket::ConnectedState ||
            control_->sendTextMessage(QString::fromUtf8(payload)) < payload.size())
            return finish(std::make_exception_ptr(NetworkFailure(VeltranoError::disconnected)));
    }

    // The control loop: every later message must be an "incoming".
    QObject::connect(control_, &QWebSocket::textMessageReceived, control_, [this](const QString& text) { onControlText(text); });
    QObject::connect(control_, &QWebSocket::binaryMessageReceived, control_, [this](const QByteArray&) { fail(relayLostText); });
    QObject::connect(control_, &QWebSocket::disconnected, control_, [this] { fail(relayLostText); });

    // The keepalive: a ping after each pause, a pong due within pongTimeout.
    pause_ = new QTimer;
    pause_->setSingleShot(true);
    QObject::connect(pause_, &QTimer::timeout, pause_, [this] { ping(); });
    pongWait_ = new QTimer;
    pongWait_->setSingleShot(true);
    pongWait_->setTimerType(Qt::PreciseTimer);
    QObject::connect(pongWait_, &QTimer::timeout, pongWait_, [this] { fail(relaySilentText); });
    QObject::connect(control_, &QWebSocket::pong, control_, [this](quint64, const QByteArray&) {
        if (!active_ || !pongWait_->isActive()) return;  // late pongs change nothing
        pongWait_->stop();
        pause_->start(timing_.pingPause);
    });
    pause_->start(timing_.pingPause);
    finish(nullptr);
}

void RelayHost::ping() {
    if (!active_) return;
    pongWait_->start(timing_.pongTimeout);
    control_->ping();
}

void RelayHost::onControlText(const QString& text) {
    if (!active_) return;
    std::optional<std::map<std::string, std::string>> message;
    try {
        message = relayControlMessage(text);
    } catch (...) {
    }
    if (!message) return fail(relayLostText);
    const auto field = [&](const char* key) -> const std::string* {
        const auto found = message->find(key);
        return found == message->end() ? nullptr : &found->second;
    };
    const auto* type = field("type");
    const auto* id = field("id");
    const auto* ticket = field("ticket");
    if (!type || *type != "incoming" || !id || QUuid::fromString(QString::fromStdString(*id)).isNull() || !ticket ||
        characterCount(*ticket) != ticketLength)
        return fail(relayLostText);
    // One participant too many: that participant gets no bridge (its own wait for "ready" runs out),
    // while everyone already bridged goes on. Stopping the host here would drop them all, and anyone
    // holding the join token could do it at will.
    if (static_cast<int>(pipes_.size()) >= timing_.mostBridges) return;
    openBridge(*id, *ticket);
}

void RelayHost::openBridge(const std::string& id, const std::string& ticket) {
    // The relay announcing an id again replaces the old bridge: close it here, since its own
    // clean-up only removes the entry while that entry is still its own.
    if (auto old = pipes_.find(id); old != pipes_.end()) {
        Bridge replaced = old->second;
        pipes_.erase(old);
        closeBridge(replaced);
    }
    QWebSocket* ws = openRelaySocket(base_, QStringLiteral("bridge"), hostToken_,
                                     {{"X-TOLV-Session", id}, {"X-TOLV-Ticket", ticket}}, thread_.anchor());
    pipes_[id] = Bridge{ws, nullptr};
    awaitReady(ws, "ready", [this, id, ws](std::exception_ptr failure) {
        if (failure || !active_) return endBridge(id, ws);
        auto found = pipes_.find(id);
        if (found == pipes_.end() || found->second.ws != ws) return endBridge(id, ws);
        auto* pipe = new RelayPipe(ws, ws);
        found->second.pipe = pipe;
        pipe->onEnded([this, id, ws] { endBridge(id, ws); });
        auto* tcp = new QTcpSocket;
        pipe->attach(tcp);
        tcp->connectToHost(QString::fromLatin1(centralAddress), centralPort_);
    }, timing_.readyTimeout);
}

void RelayHost::endBridge(const std::string& id, QWebSocket* ws) {
    if (auto found = pipes_.find(id); found != pipes_.end() && found->second.ws == ws) pipes_.erase(found);
    Bridge ended{ws, nullptr};
    closeBridge(ended);
}

void RelayHost::closeBridge(Bridge& bridge) {
    if (!bridge.ws) return;
    closeRelaySocket(bridge.ws);
    // The pipe is the socket's child: both go together, after the signal that may be running now.
    bridge.ws->deleteLater();
    bridge.ws = nullptr;
    bridge.pipe = nullptr;
}

void RelayHost::fail(const char* text) {
    if (!active_) return;
    stopHere();
    if (onFailure_) onFailure_(text);
}

void RelayHost::stop() {
    thread_.run([this] { stopHere(); });
}

void RelayHost::stopHere() {
    active_ = false;
    stopped_ = true;
    // A start still waiting for "registered" ends now, whatever the socket still reports.
    if (auto finish = std::move(registered_)) finish(std::make_exception_ptr(NetworkFailure(VeltranoError::disconnected)));
    if (pause_) pause_->stop();
    if (pongWait_) pongWait_->stop();
    if (control_) {
        QObject::disconnect(control_, nullptr, control_, nullptr);
        closeRelaySocket(control_);
    }
    auto bridges = std::move(pipes_);
    pipes_.clear();
    for (auto& [id, bridge] : bridges) closeBridge(bridge);
}

int RelayHost::bridgeCount() {
    int count = 0;
    thread_.run([&] { count = static_cast<int>(pipes_.size()); });
    return count;
}

}  // namespace veltrano
