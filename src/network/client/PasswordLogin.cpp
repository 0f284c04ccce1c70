/*
 * Builds an Invitation from a user name and password by fetching the central's record and deriving
 * the key with the salt found in it. The record comes either over plain TCP from the central's
 * login-info port or over HTTP through the relay; both paths then share derive(). Each fetch runs
 * a local event loop and blocks its thread, so invitation() and localInfo() work on threads of
 * their own and hand failures over through the future.
 */
#include "client/PasswordLogin.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <climits>
#include <chrono>
#include <stdexcept>

#include "protocol/Base64.h"
#include "protocol/TextRules.h"
#include "protocol/VeltranoError.h"
#include "relay/RelayAddress.h"

namespace veltrano::PasswordLogin {

namespace {

// Part of the PBKDF2 salt: changing it changes every derived key, and keys derived earlier stop
// matching.
constexpr std::string_view saltLabel = "ROZU-password-v9:";
constexpr qsizetype readLimit = 8192;          // bytes buffered at most while looking for the record
// One less than readLimit, so a buffer filled to 8192 bytes without a record is refused, and the
// next read always has room for at least one byte.
constexpr qsizetype longestRecord = 8191;      // a buffer beyond this without a record is refused
constexpr auto infoWatchdog = std::chrono::seconds(8);
constexpr std::uint16_t infoPortOffset = 2;   // the login-info service listens on the central's port + 2
constexpr const char* noPasswordLoginText = "Esta central não oferece login por senha. Atualize o Servidor 0.7.";

[[noreturn]] void invalid() { throw NetworkFailure(VeltranoError::invalidConfiguration, "Configuração ou convite inválido."); }

// The Portuguese text a user sees when the record cannot be read; never the library's words.
std::string networkText(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return "A central recusou a conexão do login por senha.";
    case QAbstractSocket::HostNotFoundError: return "Central não encontrada na rede.";
    case QAbstractSocket::SocketTimeoutError: return "A central não respondeu a tempo.";
    case QAbstractSocket::NetworkError: return "Rede indisponível.";
    default: return "Falha de rede no login por senha.";
    }
}

// The same for the relay's "info" request, which fails before any HTTP answer.
std::string relayRequestText(QNetworkReply::NetworkError error) {
    switch (error) {
    // An expired transfer timeout aborts the reply, which Qt reports as a cancelled operation,
    // hence the shared text.
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError: return "A ponte de internet não respondeu a tempo.";
    case QNetworkReply::ConnectionRefusedError: return "A ponte de internet recusou a conexão.";
    case QNetworkReply::HostNotFoundError: return "Endereço da ponte de internet não encontrado.";
    case QNetworkReply::SslHandshakeFailedError: return "A conexão segura com a ponte de internet falhou.";
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError: return "A rede não alcança a ponte de internet.";
    default: return "Falha ao consultar a ponte de internet.";
    }
}

// One read of the record on the calling thread's own event loop; the caller is a fresh thread.
class InfoReader {
public:
    InfoReader(const std::string& host, std::uint16_t port) : host_(QString::fromStdString(host)), port_(port) {}

    // Returns the record or throws the stored failure. The handlers never throw, since an
    // exception must not pass through Qt's event loop; they keep it in error_ and it is rethrown
    // once the loop has ended.
    Info run() {
        QEventLoop loop;
        QTcpSocket socket;
        QTimer watchdog;
        socket_ = &socket;
        loop_ = &loop;

        watchdog.setSingleShot(true);
        watchdog.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire up to 5 % early
        QObject::connect(&watchdog, &QTimer::timeout, &loop, [this] {
            fail(NetworkFailure(VeltranoError::rejected, networkText(QAbstractSocket::SocketTimeoutError)));
        });
        QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [this] { readAvailable(); });
        QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, [this](QAbstractSocket::SocketError error) {
            if (finished_) return;
            // The other side closing is the normal end of the exchange, and the record may still
            // sit unread in the socket. It is read first, and only its absence counts as a
            // failure.
            if (error == QAbstractSocket::RemoteHostClosedError) {
                readAvailable();
                if (!finished_) fail(NetworkFailure(VeltranoError::rejected, noPasswordLoginText));
                return;
            }
            fail(NetworkFailure(VeltranoError::rejected, networkText(error)));
        });
        QObject::connect(&socket, &QTcpSocket::disconnected, &loop, [this] {
            readAvailable();
            if (!finished_) fail(NetworkFailure(VeltranoError::rejected, noPasswordLoginText));
        });

        watchdog.start(infoWatchdog);
        socket.connectToHost(host_, port_);
        // quit() has no effect on a loop that is not running yet, so an outcome reached during
        // connectToHost must skip exec() or the wait would not end.
        if (!finished_) loop.exec();
        // abort() can emit disconnected() on a live socket. finished_ is set by now, so that
        // handler neither reads on nor replaces the outcome.
        socket.abort();
        if (error_) std::rethrow_exception(error_);
        return *info_;
    }

private:
    void readAvailable() {
        while (!finished_ && socket_->bytesAvailable() > 0) {
            buffer_ += socket_->read(readLimit - buffer_.size());
            // TCP may split the record anywhere, so the whole buffer is decoded again after each
            // read; an empty result means more bytes are needed.
            if (auto info = decode(std::string_view(buffer_.constData(), static_cast<std::size_t>(buffer_.size())))) {
                info_ = std::move(info);
                finish();
            } else if (buffer_.size() > longestRecord) {
                fail(NetworkFailure(VeltranoError::rejected, noPasswordLoginText));
            }
        }
    }

    void fail(const NetworkFailure& failure) {
        error_ = std::make_exception_ptr(failure);
        finish();
    }

    void finish() {
        finished_ = true;
        loop_->quit();
    }

    QString host_;
    std::uint16_t port_;
    QTcpSocket* socket_ = nullptr;
    QEventLoop* loop_ = nullptr;
    QByteArray buffer_;
    std::optional<Info> info_;
    std::exception_ptr error_;
    bool finished_ = false;
};

constexpr auto relayInfoTimeout = std::chrono::seconds(10);
constexpr std::uint16_t defaultHttpsPort = 443;

// One GET of the relay's "info" path on the calling thread's own event loop.
Info fetchRelayInfo(const QUrl& address) {
    QEventLoop loop;
    QNetworkAccessManager access;
    QNetworkRequest request(relayPath(address, QStringLiteral("info")));
    // Qt restarts this timeout whenever bytes move: it limits a stall, not the total time of the
    // request.
    request.setTransferTimeout(static_cast<int>(std::chrono::milliseconds(relayInfoTimeout).count()));
    std::unique_ptr<QNetworkReply> reply(access.get(request));
    bool oversized = false;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        // Nothing is read until the reply has finished, so bytesAvailable() is the size of the
        // body so far and the abort comes at 8192 bytes or more.
        if (reply->bytesAvailable() > longestRecord) {
            oversized = true;
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished will not signal again, and waiting for it would hang.
    if (!reply->isFinished()) loop.exec();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Tested first because the abort above also leaves an error on the reply, which would
    // otherwise be reported as a network problem when no status is present.
    if (oversized) throw NetworkFailure(VeltranoError::rejected, relayWithoutLoginText);
    if (!status.isValid()) throw NetworkFailure(VeltranoError::rejected, relayRequestText(reply->error()));
    const QByteArray body = reply->readAll();
    if (status.toInt() != 200 || body.size() > longestRecord) throw NetworkFailure(VeltranoError::rejected, relayWithoutLoginText);
    // A body that is not a record is refused as one with a wrong field is, never in the JSON
    // library's words.
    const auto info = decode(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    if (!info) throw NetworkFailure(VeltranoError::malformedMessage);
    return *info;
}

// Here `port` belongs to the relay; the central's own port is taken from the record. `typed` may
// be a bare host or a full address.
Invitation throughRelay(const std::string& user, const std::string& password, const std::string& typed,
                        std::uint16_t port) {
    const QUrl relay = relayURL(typed.find("://") != std::string::npos ? typed : "https://" + typed);
    QUrl http = relay;
    // The record is fetched over HTTP, while the invitation keeps the relay's own scheme: "ws" is
    // asked over http, any other over https, and relayAddress gets the first scheme back below.
    http.setScheme(relay.scheme() == QLatin1String("ws") ? QStringLiteral("http") : QStringLiteral("https"));
    // 443 leaves the port as relayURL gave it; another one, such as 8443, replaces it.
    if (port != defaultHttpsPort) http.setPort(port);
    if (!http.isValid() || http.host().isEmpty()) invalid();

    const Info record = fetchRelayInfo(http);
    std::string key = derive(password, user, record.salt);

    QUrl relayAddress = http;
    relayAddress.setScheme(relay.scheme());
    Invitation result(http.host().isEmpty() ? typed : http.host().toStdString(), record.port, user, std::move(key),
                      RelayInvitation(relayAddress.toString(QUrl::FullyEncoded).toStdString(), "", true));
    result.passwordLogin = true;
    return result;
}

void nameThisThread(const char* name) {
    pthread_setname_np(pthread_self(), name);  // at most 15 characters on Linux
    QThread::currentThread()->setObjectName(QString::fromLatin1(name));
}

}  // namespace

std::string salt() {
    // Must be exactly saltBytes long, because derive() refuses a salt of any other size.
    Bytes bytes(saltBytes);
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("O gerador de números aleatórios do sistema falhou.");
    }
    return base64Encode(bytes);
}

// The same password, user and salt always give the same key. The user name enters byte for byte,
// so callers must trim it beforehand as invitation() does; the password is used exactly as typed.
std::string derive(const std::string& password, const std::string& user, const std::string& salt) {
    if (password.empty() || password.size() > longestPassword) invalid();
    const auto decodedSalt = base64Decode(salt);
    if (!decodedSalt || decodedSalt->size() != saltBytes) invalid();

    // The order is label, user, decoded salt. For the user "ana" that makes 17 + 3 + saltBytes
    // bytes; another order would give another key.
    Bytes pbkdfSalt(saltLabel.begin(), saltLabel.end());
    pbkdfSalt.insert(pbkdfSalt.end(), user.begin(), user.end());
    pbkdfSalt.insert(pbkdfSalt.end(), decodedSalt->begin(), decodedSalt->end());
    // OpenSSL takes the length as an int, so the cast below must not overflow.
    if (pbkdfSalt.size() > static_cast<std::size_t>(INT_MAX)) invalid();

    Bytes key(keyBytes);
    const int status = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), pbkdfSalt.data(),
                                         static_cast<int>(pbkdfSalt.size()), static_cast<int>(rounds), EVP_sha256(),
                                         static_cast<int>(key.size()), key.data());
    if (status != 1) invalid();
    auto text = base64Encode(key);
    // An ordinary fill before the buffer is freed could be optimised away; this call is not.
    OPENSSL_cleanse(key.data(), key.size());
    return text;
}

// The strings are taken by value so the new thread owns them. Destroying the future waits for the
// derivation to end, so a caller that must not block has to keep it.
std::future<std::string> deriveInBackground(std::string password, std::string user, std::string salt) {
    return std::async(std::launch::async, [password = std::move(password), user = std::move(user),
                                           salt = std::move(salt)] { return derive(password, user, salt); });
}

// `port` is the login-info port itself, not the central's; invitation() adds the offset before
// calling.
std::future<Info> localInfo(std::string host, std::uint16_t port) {
    return std::async(std::launch::async, [host = std::move(host), port] {
        // Exactly 15 characters, the most Linux accepts; a longer name would be refused and the
        // thread left with its old one.
        nameThisThread("tolv.login.info");
        return InfoReader(host, port).run();
    });
}

// Blocks the caller in a nested event loop until the relay answers or fails, so other events of
// that thread are delivered meanwhile.
Info relayInfo(const QUrl& address) { return fetchRelayInfo(address); }

std::future<Invitation> invitation(std::string user, std::string password, std::string host, std::uint16_t port,
                                   bool internet) {
    return std::async(std::launch::async, [user = std::move(user), password = std::move(password),
                                           host = std::move(host), port, internet]() mutable {
        const std::string name = trimmed(user);
        if (name.empty() || name.size() > longestUser) invalid();
        // Branches off before the port check, since the offset limit concerns only the direct
        // path.
        if (internet) return throughRelay(name, password, host, port);
        // The highest accepted port is 65533, whose login-info port is 65535; one more would wrap
        // around in the cast below.
        if (port == 0 || port > 65535 - infoPortOffset) invalid();

        // The host is copied here because the invitation still needs it. get() waits for the
        // reader thread and rethrows its NetworkFailure into this future.
        const Info record = localInfo(host, static_cast<std::uint16_t>(port + infoPortOffset)).get();
        // Already off the caller's thread: the derivation may block this one.
        std::string key = derive(password, name, record.salt);

        // The port comes from the record, so the central's own statement wins over the one the
        // user typed.
        Invitation result(std::move(host), record.port, name, std::move(key), std::nullopt);
        result.passwordLogin = true;
        return result;
    });
}

}  // namespace veltrano::PasswordLogin
