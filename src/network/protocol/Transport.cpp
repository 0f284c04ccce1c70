/*
 * Prepares the encrypted link for both ends: it decodes the account keys, builds the TLS settings,
 * tunes the connected TCP socket and translates socket errors into failure reasons. The TLS
 * settings carry no key; keys stay in TransportParameters and are looked up by identity. The
 * socket option functions need an open descriptor and return false without one.
 */
#include "protocol/Transport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QAbstractSocket>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>

#include "protocol/VeltranoError.h"

namespace veltrano {

// The pointer leads into keys, so it is valid only while the parameters live and the vector is
// unchanged.
const PreSharedKey* TransportParameters::find(const std::string& identity) const {
    for (const auto& key : keys) {
        if (key.identity == identity) return &key;
    }
    return nullptr;
}

TransportParameters parameters(const std::vector<std::pair<std::string, std::string>>& accounts) {
    TransportParameters result;
    result.keys.reserve(accounts.size());
    for (const auto& [identity, keyText] : accounts) {
        auto key = base64Decode(keyText);
        // The length is checked on the decoded bytes: 32 bytes are 44 base64 characters including
        // the padding.
        if (!key || key->size() != pskKeyBytes) throw NetworkFailure(VeltranoError::invalidConfiguration);
        result.keys.push_back({identity, std::move(*key)});
    }
    return result;
}

TransportFailure::Reason transportReason(QAbstractSocket::SocketError error, TransportStage stage) {
    using Reason = TransportFailure::Reason;
    // The stage is judged first because one error can mean different things: a socket timeout is
    // timedOut while connecting but lost while handshaking.
    switch (stage) {
    case TransportStage::listening:
        if (error == QAbstractSocket::AddressInUseError) return Reason::portInUse;
        if (error == QAbstractSocket::SocketAccessError) return Reason::noAccess;
        return Reason::other;
    case TransportStage::connecting:
        switch (error) {
        case QAbstractSocket::ConnectionRefusedError: return Reason::refused;
        case QAbstractSocket::HostNotFoundError: return Reason::notFound;
        case QAbstractSocket::NetworkError: return Reason::unreachable;
        case QAbstractSocket::SocketTimeoutError: return Reason::timedOut;
        default: return Reason::other;
        }
    case TransportStage::handshaking:
        // Only TLS errors point to the key here. A peer that merely closes the socket during the
        // handshake gives lost.
        switch (error) {
        case QAbstractSocket::SslHandshakeFailedError:
        case QAbstractSocket::SslInternalError:
        case QAbstractSocket::SslInvalidUserDataError: return Reason::keyMismatch;
        default: return Reason::lost;
        }
    case TransportStage::established: return Reason::lost;
    }
    return Reason::other;
}

QSslConfiguration tlsConfiguration() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2);
    // This suite cannot be negotiated under TLS 1.3, which has its own suites, so protocol and
    // cipher must be changed together.
    configuration.setCiphers({QSslCipher(QString::fromLatin1(pskCipherName))});
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

bool applySocketOptions(QAbstractSocket& socket) {
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    auto descriptor = static_cast<int>(socket.socketDescriptor());
    if (descriptor < 0) return false;
    const int on = 1;
    // The keep-alive options take whole seconds, here 10 and 3, while TCP_USER_TIMEOUT below takes
    // milliseconds, 20000.
    const int idle = static_cast<int>(keepAliveIdle.count());
    const int interval = static_cast<int>(keepAliveInterval.count());
    const int probes = keepAliveProbes;
    bool ok = setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
    // The call stands before "&& ok" so that it runs even after an earlier refusal; one missing
    // option does not cost the others.
    ok = setsockopt(descriptor, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 && ok;
    ok = setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 && ok;
    ok = setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 && ok;
    ok = setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0 && ok;
    const unsigned int timeout = static_cast<unsigned int>(std::chrono::milliseconds(userTimeout).count());
    ok = setsockopt(descriptor, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout) == 0 && ok;
    return ok;
}

bool applyClientSocketOptions(QAbstractSocket& socket) {
    auto descriptor = static_cast<int>(socket.socketDescriptor());
    if (descriptor < 0) return false;
    // The mark limits unsent data only: bytes already sent and awaiting acknowledgement do not
    // count towards the 4096.
    const int unsent = clientUnsentBytes;
    return setsockopt(descriptor, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof unsent) == 0;
}

}  // namespace veltrano
