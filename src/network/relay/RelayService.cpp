#include "relay/RelayService.h"

#include <sys/socket.h>

#include <unistd.h>

#include <cerrno>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <QSocketNotifier>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>
#include <QWebSocketServer>

#include <nlohmann/json.hpp>

#include "protocol/JsonText.h"
#include "protocol/LoginInfo.h"
#include "relay/RelayAddress.h"
#include "relay/RelaySocket.h"

namespace veltrano {

namespace {

constexpr auto answerGrace = std::chrono::seconds(5);  // for a refused peer to take its answer
constexpr int acceptsPerTurn = 16;  // enough for a burst of real peers; the rest wait a turn
constexpr auto acceptRest = std::chrono::milliseconds(100);  // out of descriptors: try again after
// Under a flood of refusals the log gets this many lines a second and then one line summing up.
constexpr int refusalLinesPerSecond = 10;

// Accepts by itself, a few connections per turn of the event loop: Qt's accepting drains the whole
// queue in one go, and under a flood that turn (and every head read after it) would hold up the
// pairs' frames. Out of descriptors or memory, it rests a moment instead of giving up listening.
class Listener : public QTcpServer {
public:
    explicit Listener(std::function<void(qintptr)> accept) : accept_(std::move(accept)) {}

    void takeOver() {
        pauseAccepting();
        notifier_ = std::make_unique<QSocketNotifier>(socketDescriptor(), QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { acceptSome(); });
    }
    void stop() {
        notifier_.reset();
        close();
    }

protected:
    void incomingConnection(qintptr descriptor) override { accept_(descriptor); }

private:
    void acceptSome() {
        for (int i = 0; i < acceptsPerTurn && notifier_ && notifier_->isEnabled(); ++i) {
            const int descriptor =
                ::accept4(static_cast<int>(socketDescriptor()), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (descriptor >= 0) {
                accept_(descriptor);
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                notifier_->setEnabled(false);
                QTimer::singleShot(acceptRest, this, [this] {
                    if (notifier_) notifier_->setEnabled(true);
                });
                return;
            }
            // Anything else is that one connection's own trouble, already gone.
        }
    }

    std::function<void(qintptr)> accept_;
    std::unique_ptr<QSocketNotifier> notifier_;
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
    // One timer each for the head deadlines and the answer graces, never one per connection: Qt
    // keeps a single-shot timer until it fires, even after its connection is gone, and wakes coarse
    // timers on whole seconds, so under a flood of refusals a second's worth of them fired in one
    // batch while the pairs waited.
    headTimer_ = new QTimer(this);
    headTimer_->setSingleShot(true);
    headTimer_->setTimerType(Qt::PreciseTimer);
    connect(headTimer_, &QTimer::timeout, this, [this] { expireHeads(); });
    graceTimer_ = new QTimer(this);
    graceTimer_->setSingleShot(true);
    graceTimer_->setTimerType(Qt::PreciseTimer);
    connect(graceTimer_, &QTimer::timeout, this, [this] { expireAnswers(); });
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
    static_cast<Listener*>(listener_)->takeOver();
    return true;
}

quint16 RelayService::port() const { return listener_->serverPort(); }

std::string RelayService::peerOf(const QTcpSocket* socket) {
    return socket->peerAddress().toString().toStdString() + ":" + std::to_string(socket->peerPort());
}

std::string RelayService::peerOf(const QWebSocket* socket) {
    return socket->peerAddress().toString().toStdString() + ":" + std::to_string(socket->peerPort());
}

// The place-holders of one address: IPv4 addresses one by one, IPv6 by their /64, which one
// subscriber usually has whole.
RelayService::AddressGroup RelayService::addressGroup(const QHostAddress& address) {
    bool v4 = false;
    const quint32 four = address.toIPv4Address(&v4);
    if (v4) return {4, four};
    const Q_IPV6ADDR six = address.toIPv6Address();
    quint64 prefix = 0;
    for (int i = 0; i < 8; ++i) prefix = (prefix << 8) | six[i];
    return {6, prefix};
}

void RelayService::admit(qintptr descriptor) {
    if (shutDown_) {
        ::close(static_cast<int>(descriptor));
        return;
    }
    QTcpSocket* socket = nullptr;
    if (options_.tls) {
        auto* secure = new QSslSocket(this);
        secure->setSslConfiguration(*options_.tls);
        if (!secure->setSocketDescriptor(descriptor)) {
            delete secure;
            ::close(static_cast<int>(descriptor));
            return;
        }
        connect(secure, &QSslSocket::sslErrors, secure, [secure](const QList<QSslError>&) { secure->abort(); });
        secure->startServerEncryption();
        socket = secure;
    } else {
        socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            ::close(static_cast<int>(descriptor));
            return;
        }
        // A stranger's bytes past a head are never read: it costs no more than a head.
        socket->setReadBufferSize(largestHead);
    }
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) {
        socket->abort();
        socket->deleteLater();
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { inspect(socket); });

    // Newcomers (a central among them) always get their chance: someone else makes room.
    std::erase_if(unidentified_, [](const Unidentified& u) { return !u.socket; });
    const AddressGroup group = addressGroup(socket->peerAddress());
    unidentified_.push_back({socket, group, std::chrono::steady_clock::now() + options_.headTimeout});
    if (!headTimer_->isActive()) headTimer_->start(options_.headTimeout);
    const auto fromThere = std::count_if(unidentified_.begin(), unidentified_.end(),
                                         [&](const Unidentified& u) { return u.group == group; });
    if (fromThere > options_.mostUnidentifiedPerAddress) makeRoom(&group, socket);
    while (static_cast<int>(unidentified_.size()) > options_.mostUnidentified)
        if (!makeRoom(nullptr, socket)) break;
}

// Room is made from the address holding the most places (or from `from`, which holds more than its
// share), so a flood, from one address or several, pushes out its own connections, and an address
// holding one place never goes while another holds more. Within that address the oldest goes that
// has not yet sent a whole request head; a byte or two proves nothing. The newcomer is never the
// one: it has had no time to speak, while the others' heads may be waiting in the kernel behind the
// accepts of this turn. When every other one has spoken, the oldest of them goes. False when there
// is no one else to push out.
bool RelayService::makeRoom(const AddressGroup* from, const QTcpSocket* newcomer) {
    std::map<AddressGroup, int> held;
    int most = 0;
    if (!from)
        for (const auto& u : unidentified_) most = std::max(most, ++held[u.group]);
    auto candidate = [&](const Unidentified& u) {
        return u.socket.data() != newcomer && (from ? u.group == *from : held[u.group] == most);
    };
    auto victim = unidentified_.end();
    for (auto it = unidentified_.begin(); it != unidentified_.end(); ++it) {
        if (!candidate(*it)) continue;
        if (!spoken(it->socket)) {
            victim = it;
            break;
        }
        if (victim == unidentified_.end()) victim = it;
    }
    if (victim == unidentified_.end()) return false;
    QPointer<QTcpSocket> socket = victim->socket;
    unidentified_.erase(victim);
    socket->abort();
    socket->deleteLater();
    return true;
}

// Whether a whole request head has arrived, read or still waiting in the kernel for the event loop.
// Behind TLS the head comes only after the handshake, and is inspected as soon as it is whole.
bool RelayService::spoken(QTcpSocket* socket) const {
    if (options_.tls) return false;
    QByteArray seen = socket->peek(largestHead);
    if (seen.contains("\r\n\r\n")) return true;
    const auto already = seen.size();
    seen.resize(largestHead);
    const auto waiting = ::recv(static_cast<int>(socket->socketDescriptor()), seen.data() + already,
                                static_cast<std::size_t>(largestHead - already), MSG_PEEK | MSG_DONTWAIT);
    if (waiting <= 0) return false;
    // The head's end may straddle what was read and what waits.
    const auto from = std::max<qsizetype>(0, already - 3);
    return seen.left(already + waiting).indexOf("\r\n\r\n", from) >= 0;
}

void RelayService::expireHeads() {
    const auto now = std::chrono::steady_clock::now();
    // Deadlines are set in the order the connections came, so the earliest is always first.
    while (!unidentified_.empty()) {
        auto& first = unidentified_.front();
        if (first.socket && first.deadline > now) break;
        if (QPointer<QTcpSocket> socket = first.socket) {
            socket->abort();
            socket->deleteLater();
        }
        unidentified_.pop_front();
    }
    if (unidentified_.empty()) return;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(unidentified_.front().deadline - now);
    headTimer_->start(wait);
}

void RelayService::markIdentified(QTcpSocket* socket) {
    socket->setProperty("identified", true);
    const auto found = std::find_if(unidentified_.begin(), unidentified_.end(),
                                    [socket](const Unidentified& u) { return u.socket == socket; });
    if (found != unidentified_.end()) unidentified_.erase(found);
}

void RelayService::inspect(QTcpSocket* socket) {
    if (socket->property("identified").toBool()) return;
    const QByteArray seen = socket->peek(largestHead);
    const auto end = seen.indexOf("\r\n\r\n");
    if (end < 0) {
        if (seen.size() >= largestHead) refuse(socket, "431 Request Header Fields Too Large", "?", "cabeçalho grande demais");
        return;
    }
    markIdentified(socket);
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
    // Closes once the answer is written; a peer that does not take it is dropped after the grace.
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState) return;
    while (!answering_.empty() && !answering_.front().socket) answering_.pop_front();
    answering_.push_back({socket, std::chrono::steady_clock::now() + answerGrace});
    if (!graceTimer_->isActive()) graceTimer_->start(answerGrace);
}

void RelayService::expireAnswers() {
    const auto now = std::chrono::steady_clock::now();
    while (!answering_.empty()) {
        auto& first = answering_.front();
        if (first.socket && first.deadline > now) break;
        if (QPointer<QTcpSocket> socket = first.socket) {
            socket->abort();
            socket->deleteLater();
        }
        answering_.pop_front();
    }
    if (answering_.empty()) return;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(answering_.front().deadline - now);
    graceTimer_->start(wait);
}

bool RelayService::refusalLineDue() {
    if (!refusalWindow_->isActive()) refusalWindow_->start();
    if (refusalsWritten_ < refusalLinesPerSecond) {
        ++refusalsWritten_;
        return true;
    }
    ++refusalsLeftOut_;
    return false;
}

void RelayService::refuse(QTcpSocket* socket, const char* status, const std::string& path, const std::string& reason) {
    // The line is made only when it is written: under a flood most are only counted.
    if (refusalLineDue()) log_("Recusado " + path + " de " + peerOf(socket) + ": " + reason + ".");
    markIdentified(socket);
    answer(socket, status);
}

void RelayService::upgrade(QTcpSocket* socket, Admitted admitted) {
    const std::string key = peerOf(socket);
    admitted.socket = socket;
    upgrading_[key] = std::move(admitted);
    socket->setReadBufferSize(0);  // the WebSocket's own bounds take over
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
        if (admitted.socket) {
            admitted.socket->setProperty("upgraded", true);
            // Frames go on as they come: a small frame held back for the peer's ACK waits as long as
            // the peer's next message.
            admitted.socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        }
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
            const auto fields = parseJson(text.toStdString());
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
        if (refusalLineDue()) log_("Recusado " + path + " de " + peerOf(ws) + ": nenhuma central registrada.");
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
    if (refusalLineDue()) log_("Encerrado " + peerOf(ws) + ": não lê o que recebe.");
    // Nobody reads the close frame; dropping the connection frees what it held at once.
    ws->close(QWebSocketProtocol::CloseCodePolicyViolated);
    ws->abort();
    return true;
}

void RelayService::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    static_cast<Listener*>(listener_)->stop();
    headTimer_->stop();
    graceTimer_->stop();
    for (auto& u : unidentified_)
        if (u.socket) u.socket->abort();
    unidentified_.clear();
    for (auto& a : answering_)
        if (a.socket) a.socket->abort();
    answering_.clear();
    for (auto* ws : findChildren<QWebSocket*>()) closeRelaySocket(ws);
    waiting_.clear();
    host_ = nullptr;
}

}  // namespace veltrano
