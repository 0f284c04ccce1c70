#include "relay/RelaySocket.h"

#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QWebSocket>

#include <nlohmann/json.hpp>

#include "protocol/JsonText.h"
#include "protocol/VeltranoError.h"
#include "relay/RelayAddress.h"

namespace veltrano {

namespace {

// The HTTP status with which the other side refused the upgrade, or 0. Qt tells it only in its own
// English words ("... Unhandled http status code: 401 (Unauthorized).").
int refusedStatus(const QString& detail) {
    static const QRegularExpression status(QStringLiteral("status code: (\\d{3}) "));
    const auto found = status.match(detail);
    return found.hasMatch() ? found.captured(1).toInt() : 0;
}

// What the operator reads when the way to the relay failed: what happened, in our words. Qt's own
// text (English, or a translation of it) stays behind as the detail for the diagnostic log.
RelayConnectionFailure relayFailure(QAbstractSocket::SocketError error, int status, std::string detail) {
    using Reason = TransportFailure::Reason;
    // An answered upgrade comes with the refused-connection code: the status says more.
    if (status == 503) return {Reason::other, relayFailedText + std::string(relayUnavailableText), std::move(detail)};
    if (status != 0) {
        return {Reason::other, relayFailedText + std::string("a ponte respondeu com o erro HTTP ") + std::to_string(status) + ".",
                std::move(detail)};
    }
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return {Reason::refused, relayFailedText + std::string("nada atende nesse endereço e porta (a ponte não está no ar)."),
                std::move(detail)};
    case QAbstractSocket::HostNotFoundError:
        return {Reason::notFound, relayFailedText + std::string("o endereço da ponte não foi encontrado."), std::move(detail)};
    case QAbstractSocket::NetworkError:
        return {Reason::unreachable, relayFailedText + std::string("a rede não alcança a ponte."), std::move(detail)};
    case QAbstractSocket::SocketTimeoutError: return {Reason::timedOut, relayLateText, std::move(detail)};
    case QAbstractSocket::RemoteHostClosedError: return {Reason::lost, relayClosedText, std::move(detail)};
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return {Reason::other, relayFailedText + std::string("a conexão segura (TLS) com a ponte falhou."), std::move(detail)};
    default:
        return {Reason::other, relayFailedText + std::string("erro de rede (detalhes no diagnóstico)."), std::move(detail)};
    }
}

// One wait for a first frame; a child of its socket, gone once it has decided.
class FirstFrame : public QObject {
public:
    FirstFrame(QWebSocket* socket, std::string type, std::function<void(std::exception_ptr)> done,
               std::chrono::milliseconds timeout)
        : QObject(socket), socket_(socket), type_(std::move(type)), done_(std::move(done)) {
        connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) { onText(text); });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this](const QByteArray&) { finish(rejected(relayAnswerText)); });
        connect(socket, &QWebSocket::disconnected, this, [this] { onEnded(); });
        connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                [this](QAbstractSocket::SocketError) { onEnded(); });
        watchdog_.setSingleShot(true);
        watchdog_.setTimerType(Qt::PreciseTimer);
        connect(&watchdog_, &QTimer::timeout, this, [this] {
            late_ = true;
            closeRelaySocket(socket_);
            // A socket still opening may not report its end: decide here rather than wait for it.
            onEnded();
        });
        watchdog_.start(timeout);
    }

private:
    static std::exception_ptr rejected(const std::string& text) {
        return std::make_exception_ptr(NetworkFailure(VeltranoError::rejected, text));
    }

    void onText(const QString& text) {
        try {
            const auto message = relayControlMessage(text);
            if (!message) return finish(rejected(relayAnswerText));
            const auto type = message->find("type");
            if (type == message->end() || type->second != type_) return finish(rejected(relayAnswerText));
            finish(nullptr);
        } catch (...) {
            finish(std::current_exception());
        }
    }

    void onEnded() {
        if (late_) return finish(rejected(relayLateText));
        const QString detail = socket_->errorString();
        // A refused handshake keeps the error code unknown but says why in the text.
        if (detail.isEmpty() || detail == QLatin1String("Unknown error")) return finish(rejected(relayClosedText));
        // The relay answers a wrong host token or join token with 401 before the upgrade, which an
        // operator should not have to decode from Qt's words. Only that status: a 403 may come from
        // anything in front of the relay (an address filter, a firewall) and says nothing of the key.
        const int status = refusedStatus(detail);
        if (status == 401) return finish(std::make_exception_ptr(RelayRefusal()));
        finish(std::make_exception_ptr(relayFailure(socket_->error(), status, detail.toStdString())));
    }

    void finish(std::exception_ptr result) {
        if (finished_) return;
        finished_ = true;
        watchdog_.stop();
        disconnect(socket_, nullptr, this, nullptr);
        deleteLater();
        auto done = std::move(done_);
        done(result);
    }

    QWebSocket* socket_;
    std::string type_;
    std::function<void(std::exception_ptr)> done_;
    QTimer watchdog_{this};
    bool late_ = false;
    bool finished_ = false;
};

}  // namespace

QWebSocket* openRelaySocket(const QUrl& base, const QString& path, const std::string& token,
                            const std::map<std::string, std::string>& headers, QObject* parent) {
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, parent);
    socket->setMaxAllowedIncomingMessageSize(largestRelayMessage);
    socket->setMaxAllowedIncomingFrameSize(largestRelayMessage);
    QNetworkRequest request(relayPath(base, path));
    request.setTransferTimeout(static_cast<int>(std::chrono::milliseconds(relayOpenTimeout).count()));
    request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(token));
    for (const auto& [name, value] : headers) request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    socket->open(request);
    return socket;
}

void closeRelaySocket(QWebSocket* socket) {
    if (!socket) return;
    if (socket->state() == QAbstractSocket::UnconnectedState) return;
    if (socket->state() == QAbstractSocket::ConnectedState) socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    else socket->abort();
}

void awaitReady(QWebSocket* socket, const std::string& type, std::function<void(std::exception_ptr)> done,
                std::chrono::milliseconds timeout) {
    new FirstFrame(socket, type, std::move(done), timeout);
}

std::optional<std::map<std::string, std::string>> relayControlMessage(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    const auto value = parseJson(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!value.is_object()) return std::nullopt;
    std::map<std::string, std::string> fields;
    for (const auto& [key, item] : value.items()) {
        if (!item.is_string()) return std::nullopt;
        fields[key] = item.get<std::string>();
    }
    return fields;
}

}  // namespace veltrano
