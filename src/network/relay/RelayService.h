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
// connections that have not sent a whole request head are few (the oldest goes when more come) and
// short-lived, and participants waiting for their bridge are capped and closed after a while. Hosts
// and bridges are never counted against those bounds.
//
// Threads: everything runs on the thread that created the service (the process's main thread).
class RelayService : public QObject {
public:
    struct Options {
        QHostAddress address = QHostAddress::Any;
        quint16 port = 0;
        std::string hostToken;
        std::optional<QSslConfiguration> tls;  // WSS with this certificate; plain WebSocket without
        std::chrono::milliseconds headTimeout = std::chrono::seconds(10);
        std::chrono::milliseconds waitingTimeout = std::chrono::seconds(20);
        int mostUnidentified = 256;  // connections without a whole request head
        int mostWaiting = 128;       // participants waiting for their bridge
        // Bytes one side of a pair may have queued towards the other before the pair is ended: a
        // peer that stops reading cannot make the relay grow without bound.
        qint64 peerBacklogLimit = 4 * 1024 * 1024;
    };

    static constexpr std::size_t shortestHostToken = 32;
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
    };
    struct Waiting {
        QWebSocket* ws = nullptr;
        std::string ticket;
        QTimer* timer = nullptr;
        bool bridging = false;  // a bridge with its ticket is being upgraded
    };

    void admit(qintptr descriptor);
    void inspect(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const char* status, const QByteArray& body = {});
    void refuse(QTcpSocket* socket, const char* status, const std::string& path, const std::string& reason);
    void upgrade(QTcpSocket* socket, Admitted admitted);
    void onWebSocket();
    void registerHost(QWebSocket* ws);
    void addWaiting(QWebSocket* ws, const std::string& path);
    void pair(QWebSocket* bridge, const std::string& id);
    void dropWaiting(const std::string& id, const std::string& reason);
    void forward(QWebSocket* from, QWebSocket* to);
    static std::string peerOf(const QTcpSocket* socket);
    static std::string peerOf(const QWebSocket* socket);

    Options options_;
    std::string joinToken_;
    std::function<void(const std::string&)> log_;
    QTcpServer* listener_ = nullptr;
    QWebSocketServer* upgrader_ = nullptr;
    std::deque<QPointer<QTcpSocket>> unidentified_;
    std::map<std::string, Admitted> upgrading_;  // by peer address and port
    QPointer<QWebSocket> host_;
    std::optional<QByteArray> loginInfo_;
    std::map<std::string, Waiting> waiting_;
    bool shutDown_ = false;
};

}  // namespace veltrano
