#include "relay/RelayClientTunnel.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

#include "protocol/TextRules.h"
#include "protocol/Transport.h"
#include "protocol/VeltranoError.h"
#include "relay/RelayAddress.h"
#include "relay/RelayPipe.h"

namespace veltrano {

namespace {

// Join tokens are 64 hexadecimal digits; anything this short was never one.
constexpr std::size_t shortestJoinToken = 32;  // user-perceived characters

}  // namespace

RelayClientTunnel::RelayClientTunnel(const RelayInvitation& relay, std::chrono::milliseconds readyTimeout) {
    const bool passwordLogin = relay.passwordLogin.value_or(false);
    if (!passwordLogin && characterCount(relay.token) < shortestJoinToken)
        throw NetworkFailure(VeltranoError::invalidConfiguration);
    const QUrl base = relayURL(relay.url);
    const QString path = passwordLogin ? QStringLiteral("client-login") : QStringLiteral("client");
    thread_.run([&] {
        listener_ = new QTcpServer(thread_.anchor());
        ws_ = openRelaySocket(base, path, relay.token, {}, thread_.anchor());
        // Waiting starts with the socket, so a "ready" that comes before open() is not missed.
        awaitReady(ws_, "ready", [this](std::exception_ptr failure) { onReady(failure); }, readyTimeout);
    });
}

RelayClientTunnel::~RelayClientTunnel() {
    stop();
    thread_.run([this] {
        closeAll();
        // Gone before the members the callbacks touch.
        delete pipe_;
        delete ws_;
        delete listener_;
        pipe_ = nullptr;
        ws_ = nullptr;
        listener_ = nullptr;
    });
}

std::uint16_t RelayClientTunnel::open() { return openResult_.get(); }

void RelayClientTunnel::onReady(std::exception_ptr failure) {
    if (decided_) return;
    decided_ = true;
    {
        std::lock_guard guard(lock_);
        if (!failure && stopped_) failure = std::make_exception_ptr(NetworkFailure(VeltranoError::disconnected));
    }
    if (failure) {
        opened_.set_exception(failure);
        return;
    }
    // From here on every relay byte belongs to the pipe, even before the local connection comes.
    pipe_ = new RelayPipe(ws_, thread_.anchor());
    QObject::connect(listener_, &QTcpServer::newConnection, listener_, [this] { onConnection(); });
    if (!listener_->listen(QHostAddress::LocalHost, 0)) {
        opened_.set_exception(std::make_exception_ptr(
            NetworkFailure(VeltranoError::rejected, "Falha ao abrir a porta local da ponte: " +
                                                        describe(transportReason(listener_->serverError(), TransportStage::listening)))));
        return;
    }
    const auto port = listener_->serverPort();
    if (port == 0) {
        opened_.set_exception(std::make_exception_ptr(NetworkFailure(VeltranoError::disconnected)));
        return;
    }
    opened_.set_value(port);
}

void RelayClientTunnel::onConnection() {
    while (QTcpSocket* connection = listener_->nextPendingConnection()) {
        bool take = false;
        {
            std::lock_guard guard(lock_);
            take = !stopped_ && !piped_;
            if (take) piped_ = true;
        }
        if (!take) {
            connection->abort();
            connection->deleteLater();
            continue;
        }
        listener_->close();  // no further connection reaches the port
        pipe_->attach(connection);
    }
}

void RelayClientTunnel::stop() {
    {
        std::lock_guard guard(lock_);
        if (stopped_) return;
        stopped_ = true;
    }
    thread_.post([this] { closeAll(); });
}

void RelayClientTunnel::closeAll() {
    if (!decided_) {
        // A socket still opening may never report its end: open() must not wait for it.
        decided_ = true;
        opened_.set_exception(std::make_exception_ptr(NetworkFailure(VeltranoError::disconnected)));
    }
    if (listener_) listener_->close();
    if (pipe_) pipe_->close();
    closeRelaySocket(ws_);
}

}  // namespace veltrano
