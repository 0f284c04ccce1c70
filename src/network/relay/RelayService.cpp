#include "relay/RelayService.h"

#include <sys/ioctl.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>
#include <QWebSocketServer>

#include <nlohmann/json.hpp>

#include "protocol/LoginInfo.h"
#include "relay/RelayAddress.h"
#include "relay/RelaySocket.h"

namespace veltrano {

namespace {

constexpr auto answerGrace = std::chrono::seconds(5);  // for a refused peer to take its answer
// Under a flood of refusals the log gets this many lines a second and then one line summing up.
constexpr int refusalLinesPerSecond = 10;

class Listener : public QTcpServer {
public:
    explicit Listener(std::function<void(qintptr)> accept) : accept_(std::move(accept)) {}

protected:
    void incomingConnection(qintptr descriptor) override { accept_(descriptor); }

private:
    std::function<void(qintptr)> accept_;
};

bool sameSecret(const std::string& offered, const std::string& expected) {
    return offered.size() == expected.size() && CRYPTO_memcmp(offered.data(), expected.data(), offered.size()) == 0;
}

std::string freshTicket() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("random generator failed");
    static constexpr char digits[] = "0123456789abcdef";
    std::string ticket;
    for (unsigned char byte : bytes) {
        ticket += digits[byte >> 4];
        ticket += digits[byte & 0x0f];
    }
    return ticket;
}

QString typed(const char* type, std::map<std::string, std::string> fields = {}) {
    nlohmann::json message = nlohmann::json::object();
    message["type"] = type;
    for (auto& [key, value] : fields) message[key] = value;
    return QString::fromStdString(message.dump());
}

struct Head {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
};

std::optional<Head> parseHead(const QByteArray& bytes) {
    const auto lines = bytes.split('\n');
    if (lines.isEmpty()) return std::nullopt;
    const auto first = lines.front().trimmed().split(' ');
    if (first.size() != 3) return std::nullopt;
    Head head;
    head.method = first[0].toStdString();
    head.path = first[1].toStdString();
    if (auto query = head.path.find('?'); query != std::string::npos) head.path.resize(query);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty()) break;
        const auto colon = line.indexOf(':');
        if (colon <= 0) return std::nullopt;
        head.headers[line.left(colon).trimmed().toLower().toStdString()] = line.mid(colon + 1).trimmed().toStdString();
    }
    return head;
}

}  // namespace

RelayService::RelayService(Options options, std::function<void(const std::string&)> log)
    : options_(std::move(options)), joinToken_(relayJoinToken(options_.hostToken)), log_(std::move(log)) {
    listener_ = new Listener([this](qintptr descriptor) { admit(descriptor); });
    listener_->setParent(this);
    upgrader_ = new QWebSocketServer(QStringLiteral("veltrano-relay"), QWebSocketServer::NonSecureMode, this);
    upgrader_->setHandshakeTimeout(std::chrono::duration_cast<std::chrono::milliseconds>(options_.headTimeout));
    connect(upgrader_, &QWebSocketServer::newConnection, this, [this] { onWebSocket(); });
    refusalWindow_ = new QTimer(this);
    refusalWindow_->setSingleShot(true);
    refusalWindow_->setInterval(std::chrono::seconds(1));
    connect(refusalWindow_, &QTimer::timeout, this, [this] {
        if (refusalsLeftOut_ > 0) log_(std::to_string(refusalsLeftOut_) + " recusas omitidas no último segundo.");
        refusalsWritten_ = 0;
        refusalsLeftOut_ = 0;
    });
}

RelayService::~RelayService() { shutdown(); }

bool RelayService::listen(std::string& error) {
    if (!usableRelayToken(options_.hostToken)) {
        error = "o token da central precisa de pelo menos 32 caracteres ASCII visíveis (sem espaços nem acentos)";
        return false;
    }
    listener_->setMaxPendingConnections(options_.mostUnidentified);
    if (!listener_->listen(options_.address, options_.port)) {
        error = listener_->errorString().toStdString();
        return false;
    }
    return true;
}

quint16 RelayService::port() const { return listener_->serverPort(); }

std::string RelayService::peerOf(const QTcpSocket* socket) {
    return socket->peerAddress().toString().toStdString() + ":" + std::to_string(socket->peerPort());
}

std::string RelayService::peerOf(const QWebSocket* socket) {
    return socket->peerAddress().toString().toStdString() + ":" + std::to_string(socket->peerPort());
}

void RelayService::admit(qintptr descriptor) {
    if (shutDown_) {
        QTcpSocket closer;
        closer.setSocketDescriptor(descriptor);
        closer.abort();
        return;
    }
    QTcpSocket* socket = nullptr;
    if (options_.tls) {
        auto* secure = new QSslSocket(this);
        secure->setSslConfiguration(*options_.tls);
        if (!secure->setSocketDescriptor(descriptor)) {
            delete secure;
            return;
        }
        connect(secure, &QSslSocket::sslErrors, secure, [secure](const QList<QSslError>&) { secure->abort(); });
        // An answer to its hello: the peer is in its handshake, not idle.
        connect(secure, &QSslSocket::encryptedBytesWritten, secure, [secure] { secure->setProperty("heard", true); });
        secure->startServerEncryption();
        socket = secure;
    } else {
        socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
    }
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) {
        socket->abort();
        socket->deleteLater();
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { inspect(socket); });
    QTimer::singleShot(options_.headTimeout, socket, [socket] {
        if (!socket->property("identified").toBool()) {
            socket->abort();
            socket->deleteLater();
        }
    });
    // Newcomers (a central among them) always get their chance: someone else makes room.
    std::erase_if(unidentified_, [](const QPointer<QTcpSocket>& s) { return !s || s->property("identified").toBool(); });
    const QHostAddress from = socket->peerAddress();
    const auto fromThere = std::count_if(unidentified_.begin(), unidentified_.end(),
                                         [&](const QPointer<QTcpSocket>& s) { return s->peerAddress() == from; });
    if (fromThere >= options_.mostUnidentifiedPerAddress) makeRoom(&from);
    while (!unidentified_.empty() && static_cast<int>(unidentified_.size()) >= options_.mostUnidentified) makeRoom(nullptr);
    unidentified_.push_back(socket);
}

// The one to go is the oldest that has sent nothing; only when every one has, the oldest of all. A
// connection flood then pushes out its own idle connections, never a central whose head (or TLS
// handshake) is on its way; with `from`, only that address's connections are candidates, so one
// address cannot take the places of others.
void RelayService::makeRoom(const QHostAddress* from) {
    auto victim = unidentified_.end();
    for (auto it = unidentified_.begin(); it != unidentified_.end(); ++it) {
        if (from && (*it)->peerAddress() != *from) continue;
        if (!heard(*it)) {
            victim = it;
            break;
        }
        if (victim == unidentified_.end()) victim = it;
    }
    if (victim == unidentified_.end()) return;
    QPointer<QTcpSocket> socket = *victim;
    unidentified_.erase(victim);
    socket->abort();
    socket->deleteLater();
}

bool RelayService::heard(QTcpSocket* socket) {
    if (socket->property("heard").toBool()) return true;
    // Bytes the event loop has not delivered yet count too.
    int waiting = 0;
    return ::ioctl(static_cast<int>(socket->socketDescriptor()), FIONREAD, &waiting) == 0 && waiting > 0;
}

void RelayService::inspect(QTcpSocket* socket) {
    if (socket->property("identified").toBool()) return;
    socket->setProperty("heard", true);
    const QByteArray seen = socket->peek(largestHead);
    const auto end = seen.indexOf("\r\n\r\n");
    if (end < 0) {
        if (seen.size() >= largestHead) refuse(socket, "431 Request Header Fields Too Large", "?", "cabeçalho grande demais");
        return;
    }
    socket->setProperty("identified", true);
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    const auto head = parseHead(seen.left(end));
    if (!head) return refuse(socket, "400 Bad Request", "?", "pedido inválido");

    std::string token;
    if (auto found = head->headers.find("authorization"); found != head->headers.end()) {
        // "Bearer " with an empty token may reach us trimmed to "Bearer".
        if (found->second == "Bearer") token.clear();
        else if (found->second.starts_with("Bearer ")) token = found->second.substr(7);
        else return refuse(socket, "401 Unauthorized", head->path, "token inválido");
    } else if (head->path != "/info") {
        return refuse(socket, "401 Unauthorized", head->path, "sem token");
    }

    if (head->path == "/info") {
        if (head->method != "GET") return refuse(socket, "405 Method Not Allowed", head->path, "método");
        if (!loginInfo_) return answer(socket, "404 Not Found");
        return answer(socket, "200 OK", *loginInfo_);
    }
    if (head->path == "/host") {
        if (!sameSecret(token, options_.hostToken)) return refuse(socket, "401 Unauthorized", head->path, "token inválido");
        return upgrade(socket, {Role::host, {}, head->path, {}});
    }
    if (head->path == "/client" || head->path == "/client-login") {
        const bool tokenless = head->path == "/client-login";
        if (tokenless ? !token.empty() : !sameSecret(token, joinToken_))
            return refuse(socket, "401 Unauthorized", head->path, "token inválido");
        if (!host_) return refuse(socket, "503 Service Unavailable", head->path, "nenhuma central registrada");
        // Without login information there is no password login to serve: a tokenless socket could
        // only hold a place.
        if (tokenless && !loginInfo_)
            return refuse(socket, "503 Service Unavailable", head->path, "a central não publicou login por senha");
        if (tokenless && tokenless_ >= options_.mostTokenless)
            return refuse(socket, "503 Service Unavailable", head->path, "participantes sem convite demais");
        if (static_cast<int>(waiting_.size()) >= options_.mostWaiting)
            return refuse(socket, "503 Service Unavailable", head->path, "participantes demais aguardando");
        if (tokenless) {
            // Counted until its connection goes, whether it waits, is bridged or fails its upgrade.
            ++tokenless_;
            auto* seat = new QObject(socket);
            connect(seat, &QObject::destroyed, this, [this] { --tokenless_; });
        }
        return upgrade(socket, {Role::client, {}, head->path, {}});
    }
    if (head->path == "/bridge") {
        if (!sameSecret(token, options_.hostToken)) return refuse(socket, "401 Unauthorized", head->path, "token inválido");
        const auto session = head->headers.find("x-tolv-session");
        const auto ticket = head->headers.find("x-tolv-ticket");
        if (session == head->headers.end() || ticket == head->headers.end())
            return refuse(socket, "400 Bad Request", head->path, "sem sessão");
        auto waiting = waiting_.find(session->second);
        if (waiting == waiting_.end() || waiting->second.bridging || !sameSecret(ticket->second, waiting->second.ticket))
            return refuse(socket, "404 Not Found", head->path, "sessão desconhecida");
        waiting->second.bridging = true;
        return upgrade(socket, {Role::bridge, session->second, head->path, {}});
    }
    refuse(socket, "404 Not Found", head->path, "caminho desconhecido");
}

void RelayService::answer(QTcpSocket* socket, const char* status, const QByteArray& body) {
    QByteArray response = QByteArray("HTTP/1.1 ") + status + "\r\nConnection: close\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n";
    if (!body.isEmpty()) response += "Content-Type: application/json\r\n";
    response += "\r\n" + body;
    socket->write(response);
    socket->disconnectFromHost();
    QTimer::singleShot(answerGrace, socket, [socket] { socket->abort(); });
}

void RelayService::logRefusal(const std::string& line) {
    if (!refusalWindow_->isActive()) refusalWindow_->start();
    if (refusalsWritten_ < refusalLinesPerSecond) {
        ++refusalsWritten_;
        log_(line);
    } else {
        ++refusalsLeftOut_;
    }
}

void RelayService::refuse(QTcpSocket* socket, const char* status, const std::string& path, const std::string& reason) {
    logRefusal("Recusado " + path + " de " + peerOf(socket) + ": " + reason + ".");
    socket->setProperty("identified", true);
    answer(socket, status);
}

void RelayService::upgrade(QTcpSocket* socket, Admitted admitted) {
    const std::string key = peerOf(socket);
    admitted.socket = socket;
    upgrading_[key] = std::move(admitted);
    disconnect(socket, nullptr, this, nullptr);
    // The socket is the upgraded WebSocket's now; it must not go with a failed head read.
    disconnect(socket, &QTcpSocket::disconnected, socket, nullptr);
    disconnect(socket, &QTcpSocket::errorOccurred, socket, nullptr);
    upgrader_->handleConnection(socket);
    // A handshake that fails never reaches onWebSocket: its entry, and its connection if still
    // there, go once the upgrader has given up on it.
    QTimer::singleShot(options_.headTimeout + answerGrace, this, [this, key, socket = QPointer<QTcpSocket>(socket)] {
        if (auto found = upgrading_.find(key); found != upgrading_.end() && found->second.socket == socket)
            upgrading_.erase(found);
        if (socket && !socket->property("upgraded").toBool()) {
            socket->abort();
            socket->deleteLater();
        }
    });
}

void RelayService::onWebSocket() {
    while (QWebSocket* ws = upgrader_->nextPendingConnection()) {
        ws->setParent(this);
        ws->setMaxAllowedIncomingMessageSize(largestRelayMessage);
        ws->setMaxAllowedIncomingFrameSize(largestRelayMessage);
        connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
        const auto found = upgrading_.find(peerOf(ws));
        if (found == upgrading_.end() || shutDown_) {
            closeRelaySocket(ws);
            continue;
        }
        const Admitted admitted = found->second;
        upgrading_.erase(found);
        if (admitted.socket) admitted.socket->setProperty("upgraded", true);
        switch (admitted.role) {
        case Role::host:
            watchBacklog(ws, admitted.socket, options_.hostBacklogLimit);
            registerHost(ws);
            break;
        case Role::client:
            watchBacklog(ws, admitted.socket, options_.waitingBacklogLimit);
            addWaiting(ws, admitted.path);
            break;
        case Role::bridge:
            watchBacklog(ws, admitted.socket, options_.peerBacklogLimit);
            pair(ws, admitted.id);
            break;
        }
    }
}

void RelayService::registerHost(QWebSocket* ws) {
    if (host_) {
        log_("Central substituída por " + peerOf(ws) + ".");
        QWebSocket* old = host_;
        host_ = nullptr;
        closeRelaySocket(old);
    } else {
        log_("Central registrada de " + peerOf(ws) + ".");
    }
    host_ = ws;
    loginInfo_.reset();
    connect(ws, &QWebSocket::textMessageReceived, this, [this, ws](const QString& text) {
        try {
            const auto fields = nlohmann::json::parse(text.toStdString());
            if (fields.value("type", "") == "loginInfo") {
                const QByteArray record = QByteArray::fromStdString(PasswordLogin::encode(PasswordLogin::fromJson(fields)));
                if (record.size() <= largestLoginInfo) {
                    loginInfo_ = record;
                    return;
                }
            }
        } catch (...) {
        }
        log_("Central enviou uma mensagem inválida; registro encerrado.");
        closeRelaySocket(ws);
    });
    connect(ws, &QWebSocket::binaryMessageReceived, this, [this, ws](const QByteArray&) {
        log_("Central enviou uma mensagem inválida; registro encerrado.");
        closeRelaySocket(ws);
    });
    connect(ws, &QWebSocket::disconnected, this, [this, ws] {
        if (host_ != ws) return;
        host_ = nullptr;
        log_("Central desconectada.");
        // Nobody will bridge the participants still waiting for it.
        std::vector<std::string> ids;
        for (const auto& [id, waiting] : waiting_) ids.push_back(id);
        for (const auto& id : ids) dropWaiting(id, "a central desconectou");
    });
    ws->sendTextMessage(typed("registered"));
}

void RelayService::addWaiting(QWebSocket* ws, const std::string& path) {
    if (!host_) {
        logRefusal("Recusado " + path + " de " + peerOf(ws) + ": nenhuma central registrada.");
        closeRelaySocket(ws);
        return;
    }
    const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    Waiting entry{ws, freshTicket(), new QTimer(ws), false};
    entry.timer->setSingleShot(true);
    connect(entry.timer, &QTimer::timeout, this, [this, id] { dropWaiting(id, "a central não abriu a ponte a tempo"); });
    entry.timer->start(options_.waitingTimeout);
    // Nothing is expected from a participant before "ready".
    connect(ws, &QWebSocket::textMessageReceived, this, [this, id](const QString&) { dropWaiting(id, "mensagem antes da ponte"); });
    connect(ws, &QWebSocket::binaryMessageReceived, this, [this, id](const QByteArray&) { dropWaiting(id, "mensagem antes da ponte"); });
    connect(ws, &QWebSocket::disconnected, this, [this, id, ws] {
        if (auto found = waiting_.find(id); found != waiting_.end() && found->second.ws == ws) waiting_.erase(found);
    });
    host_->sendTextMessage(typed("incoming", {{"id", id}, {"ticket", entry.ticket}}));
    waiting_[id] = entry;
    QMetaObject::invokeMethod(host_.data(), [this, host = host_] {
        if (host) overBacklog(host);
    }, Qt::QueuedConnection);
}

void RelayService::dropWaiting(const std::string& id, const std::string& reason) {
    auto found = waiting_.find(id);
    if (found == waiting_.end()) return;
    QWebSocket* ws = found->second.ws;
    waiting_.erase(found);
    log_("Recusado participante " + id + " de " + peerOf(ws) + ": " + reason + ".");
    disconnect(ws, nullptr, this, nullptr);
    closeRelaySocket(ws);
}

void RelayService::pair(QWebSocket* bridge, const std::string& id) {
    auto found = waiting_.find(id);
    if (found == waiting_.end()) {
        log_("Recusada ponte " + id + " de " + peerOf(bridge) + ": o participante já saiu.");
        closeRelaySocket(bridge);
        return;
    }
    QWebSocket* client = found->second.ws;
    delete found->second.timer;
    waiting_.erase(found);
    disconnect(client, nullptr, this, nullptr);
    client->setProperty("backlogLimit", options_.peerBacklogLimit);
    forward(client, bridge);
    forward(bridge, client);
    log_("Participante " + id + " (" + peerOf(client) + ") ligado à central.");
    bridge->sendTextMessage(typed("ready"));
    client->sendTextMessage(typed("ready"));
}

void RelayService::forward(QWebSocket* from, QWebSocket* to) {
    QPointer<QWebSocket> other = to;
    QPointer<QWebSocket> self = from;
    auto end = [self, other] {
        if (self) {
            disconnect(self, nullptr, nullptr, nullptr);
            connect(self, &QWebSocket::disconnected, self, &QObject::deleteLater);
            closeRelaySocket(self);
        }
        if (other) {
            disconnect(other, nullptr, nullptr, nullptr);
            connect(other, &QWebSocket::disconnected, other, &QObject::deleteLater);
            closeRelaySocket(other);
        }
    };
    const qint64 limit = options_.peerBacklogLimit;
    connect(from, &QWebSocket::binaryMessageReceived, from, [other, end, limit](const QByteArray& bytes) {
        if (bytes.isEmpty() || !other) return end();
        other->sendBinaryMessage(bytes);
        if (other->bytesToWrite() > limit) end();
    });
    connect(from, &QWebSocket::textMessageReceived, from, [end](const QString&) { end(); });
    connect(from, &QWebSocket::disconnected, from, [end] { end(); });
}

// Pings are answered inside the WebSocket's own reading, with no signal of ours: after each read of
// the connection, once the WebSocket has handled it, its unsent bytes are weighed.
void RelayService::watchBacklog(QWebSocket* ws, QTcpSocket* socket, qint64 limit) {
    ws->setProperty("backlogLimit", limit);
    if (!socket) return;
    connect(socket, &QTcpSocket::readyRead, ws, [this, ws] {
        if (ws->property("backlogCheck").toBool()) return;
        ws->setProperty("backlogCheck", true);
        QMetaObject::invokeMethod(ws, [this, ws] {
            ws->setProperty("backlogCheck", false);
            overBacklog(ws);
        }, Qt::QueuedConnection);
    });
}

bool RelayService::overBacklog(QWebSocket* ws) {
    if (ws->bytesToWrite() <= ws->property("backlogLimit").toLongLong()) return false;
    logRefusal("Encerrado " + peerOf(ws) + ": não lê o que recebe.");
    // Nobody reads the close frame; dropping the connection frees what it held at once.
    ws->close(QWebSocketProtocol::CloseCodePolicyViolated);
    ws->abort();
    return true;
}

void RelayService::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    listener_->close();
    for (auto& socket : unidentified_)
        if (socket) socket->abort();
    unidentified_.clear();
    for (auto* ws : findChildren<QWebSocket*>()) closeRelaySocket(ws);
    waiting_.clear();
    host_ = nullptr;
}

}  // namespace veltrano
