#pragma once

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QTcpServer;
class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;

namespace veltrano {

// The relay service (veltrano-relay): pairs a central's "bridge" sockets with participants' "client"
// and "client-login" sockets and forwards their binary frames unchanged, so that the encrypted
// central connection runs end to end through it; serves the central's login information on "info".
//
// One host token, one central: a new "host" socket with the token replaces the registered one.
// Every request head is read (peeked) and its token checked before the WebSocket upgrade, so a
// stranger never gets a WebSocket. What an unidentified or unpaired peer can hold is bounded:
// connections that have not sent a whole request head are few and short-lived (when the table is
// full, or one address holds half of it, a newcomer pushes out the oldest other connection of the
// address holding the most places, IPv6 counted by /64), refused ones are closed once their answer is
// written, and participants waiting for their bridge are capped and closed after a while.
// Tokenless participants ("client-login", served only while the central publishes its login
// information) take at most part of the waiting places and of the central's bridges, so those
// holding the join token always find room. Every WebSocket's unsent backlog is bounded (pongs
// included): a peer that stops reading is closed. Hosts and bridges are never refused for want of
// room.
//
// Threads: everything runs on the thread that created the service (the process's main thread).
class RelayService : public QObject {
public:
    // Where a connection comes from, for counting places: (4, IPv4 address) or (6, /64 prefix).
    using AddressGroup = std::pair<int, quint64>;
    static AddressGroup addressGroup(const QHostAddress& address);

    struct Options {
        QHostAddress address = QHostAddress::Any;
        quint16 port = 0;
        std::string hostToken;
        std::optional<QSslConfiguration> tls;  // WSS with this certificate; plain WebSocket without
        std::chrono::milliseconds headTimeout = std::chrono::seconds(10);
        std::chrono::milliseconds waitingTimeout = std::chrono::seconds(20);
        int mostUnidentified = 256;  // connections without a whole request head
        int mostUnidentifiedPerAddress = 128;  // of those, from one address (IPv6: one /64)
        int mostWaiting = 128;       // participants waiting for their bridge
        // Tokenless participants waiting or bridged at once: the central opens at most 72 bridges,
        // so the last 8 and half the waiting places are left to those holding the join token.
        int mostTokenless = 64;
        // Bytes one side of a pair may have queued towards the other before the pair is ended: a
        // peer that stops reading cannot make the relay grow without bound.
        qint64 peerBacklogLimit = 4 * 1024 * 1024;
        // The same for sockets that only ever get a few control messages and pongs.
        qint64 waitingBacklogLimit = 64 * 1024;
        qint64 hostBacklogLimit = 1024 * 1024;
    };

    static constexpr qsizetype largestHead = 8192;  // bytes of a request head
    static constexpr qsizetype largestLoginInfo = 8191;

    RelayService(Options options, std::function<void(const std::string&)> log);
    ~RelayService() override;

    // Starts listening; false (with the reason in `error`) when the address cannot be bound.
    bool listen(std::string& error);
    quint16 port() const;
    // Closes every socket (WebSockets with 1001) and the listener.
    void shutdown();

private:
    enum class Role { host, client, bridge };
    struct Admitted {
        Role role;
        std::string id;  // bridge: the participant it serves
        std::string path;
        QPointer<QTcpSocket> socket;  // the connection being upgraded
    };
    struct Waiting {
        QWebSocket* ws = nullptr;
        std::string ticket;
        QTimer* timer = nullptr;
        bool bridging = false;  // a bridge with its ticket is being upgraded
    };

    struct Unidentified {
        QPointer<QTcpSocket> socket;
        AddressGroup group;
        std::chrono::steady_clock::time_point deadline;  // for its whole request head
    };
    struct Answering {
        QPointer<QTcpSocket> socket;
        std::chrono::steady_clock::time_point deadline;  // for its peer to take the answer
    };

    void admit(qintptr descriptor);
    bool makeRoom(const AddressGroup* from, const QTcpSocket* newcomer);
    bool spoken(QTcpSocket* socket) const;
    void expireHeads();
    void markIdentified(QTcpSocket* socket);
    void inspect(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const char* status, const QByteArray& body = {});
    void expireAnswers();
    void refuse(QTcpSocket* socket, const char* status, const std::string& path, const std::string& reason);
    void upgrade(QTcpSocket* socket, Admitted admitted);
    void onWebSocket();
    void registerHost(QWebSocket* ws);
    void addWaiting(QWebSocket* ws, const std::string& path);
    void pair(QWebSocket* bridge, const std::string& id);
    void dropWaiting(const std::string& id, const std::string& reason);
    void forward(QWebSocket* from, QWebSocket* to);
    void watchBacklog(QWebSocket* ws, QTcpSocket* socket, qint64 limit);
    bool overBacklog(QWebSocket* ws);
    bool refusalLineDue();
    static std::string peerOf(const QTcpSocket* socket);
    static std::string peerOf(const QWebSocket* socket);

    Options options_;
    std::string joinToken_;
    std::function<void(const std::string&)> log_;
    QTcpServer* listener_ = nullptr;
    QWebSocketServer* upgrader_ = nullptr;
    // Connections without a whole request head, and refused ones whose answer is on its way, each in
    // the order they came: their deadlines are in order too, and one timer serves each list.
    std::deque<Unidentified> unidentified_;
    QTimer* headTimer_ = nullptr;
    std::deque<Answering> answering_;
    QTimer* graceTimer_ = nullptr;
    std::map<std::string, Admitted> upgrading_;  // by peer address and port
    QPointer<QWebSocket> host_;
    std::optional<QByteArray> loginInfo_;
    std::map<std::string, Waiting> waiting_;
    int tokenless_ = 0;  // tokenless participants admitted and not yet gone
    // Refusal lines written in the current second, and those left out (summed up when it ends).
    QTimer* refusalWindow_ = nullptr;
    int refusalsWritten_ = 0;
    int refusalsLeftOut_ = 0;
    bool shutDown_ = false;
};

}  // namespace veltrano
