#pragma once

#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "protocol/VeltranoError.h"

class QObject;
class QWebSocket;

namespace veltrano {

// Every socket the relay code opens: the opening request may take this long, a received message
// may be this large, and the relay's first frame is due within this time.
inline constexpr auto relayOpenTimeout = std::chrono::seconds(15);
inline constexpr quint64 largestRelayMessage = 65536;  // bytes
inline constexpr auto firstFrameTimeout = std::chrono::seconds(15);

inline constexpr const char* relayAnswerText = "Resposta inválida da ponte.";
inline constexpr const char* relayLateText = "A ponte de internet não respondeu a tempo.";
inline constexpr const char* relayClosedText = "A ponte de internet encerrou a conexão.";
inline constexpr const char* relayFailedText = "Falha na conexão com a ponte de internet: ";
inline constexpr const char* relayRefusedText = "A ponte de internet recusou o acesso: confira a chave ou o convite.";
// After relayFailedText: the relay answered the upgrade with 503, having no central to pair with (none
// registered, or none that takes one more participant now).
inline constexpr const char* relayUnavailableText = "a ponte respondeu que a central não está disponível nela (503).";

// The relay refused the socket's token (its 401 before the upgrade): an answer about the key or the
// invitation, told apart from a relay that could not be reached or went away.
class RelayRefusal : public NetworkFailure {
public:
    RelayRefusal() : NetworkFailure(VeltranoError::rejected, relayRefusedText) {}
};

// The way to the relay failed (refused, not found, TLS, an HTTP status instead of the upgrade): what()
// is what happened, in Portuguese, and starts with relayFailedText unless it is relayLateText or
// relayClosedText; `detail` keeps the library's words for the diagnostic log.
class RelayConnectionFailure : public TransportFailure {
public:
    RelayConnectionFailure(Reason reason, std::string said, std::string detail)
        : TransportFailure(reason, std::move(detail)), said_(std::move(said)) {}
    const char* what() const noexcept override { return said_.c_str(); }

private:
    std::string said_;
};

// Opens a WebSocket to `base` + `path` with "Authorization: Bearer <token>" and `headers`, on the
// calling thread (which must run an event loop), parented to `parent`. Never fails itself: a
// refused handshake shows as the failure of awaitReady.
QWebSocket* openRelaySocket(const QUrl& base, const QString& path, const std::string& token,
                            const std::map<std::string, std::string>& headers, QObject* parent);

// Closes a relay socket the way the relay code always does: 1001 (going away), no reason.
void closeRelaySocket(QWebSocket* socket);

// Waits, on the socket's thread, for the relay's first frame: a text JSON object of text values
// whose "type" is `type`. `done` runs exactly once on that thread, from inside the delivery of the
// frame (so the caller can take over the socket before a following frame is delivered): with
// nullptr on success; NetworkFailure(rejected, relayAnswerText) for a binary frame, a value that is
// not an object of texts or another type; the JSON parser's own error for text that is not JSON;
// RelayRefusal when the relay refuses the token; NetworkFailure(rejected, relayLateText /
// relayClosedText) when the socket ends first with nothing to tell, RelayConnectionFailure when it
// ends with a reason. A late
// frame: the socket is closed with 1001 after `timeout`. Nothing past the first frame is read.
void awaitReady(QWebSocket* socket, const std::string& type, std::function<void(std::exception_ptr)> done,
                std::chrono::milliseconds timeout = firstFrameTimeout);

// The text values of a relay control message, or nothing when it is not a JSON object of texts.
// Throws the JSON parser's error for text that is not JSON.
std::optional<std::map<std::string, std::string>> relayControlMessage(const QString& text);

}  // namespace veltrano
