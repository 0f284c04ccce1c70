#pragma once

// Test support: an in-process relay on 127.0.0.1 (plain WebSocket) whose answers a test scripts, and
// the thread helpers the relay's pieces need (they live on threads with event loops).

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "relay/EventThread.h"

#include "Patience.h"

namespace veltrano::testing {

inline void ensureRelayApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "veltrano-relay-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

// Waits for a condition set from other threads.
class Flag {
public:
    void set() {
        std::lock_guard guard(lock_);
        set_ = true;
        changed_.notify_all();
    }
    bool wait(std::chrono::milliseconds limit = patience) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [this] { return set_; });
    }
    bool isSet() {
        std::lock_guard guard(lock_);
        return set_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool set_ = false;
};

// One socket the fake relay accepted, with what it has received so far.
struct RelayPeer {
    QWebSocket* ws = nullptr;
    std::string path;
    std::string authorization;
    std::string session;  // X-TOLV-Session
    std::mutex lock;
    std::vector<QByteArray> binary;
    std::vector<QString> text;
    bool closed = false;
    int closeCode = 0;
    bool ponged = false;  // answered a ping: the other side has its socket open too

    qint64 binaryBytes() {
        std::lock_guard guard(lock);
        qint64 total = 0;
        for (const auto& b : binary) total += b.size();
        return total;
    }
};

class FakeRelay {
public:
    // Runs on the relay's thread for every accepted socket; may answer through peer.ws.
    using Script = std::function<void(RelayPeer&)>;

    explicit FakeRelay(Script script) : script_(std::move(script)) {
        thread_.run([this] {
            server_ = new QWebSocketServer(QStringLiteral("fake"), QWebSocketServer::NonSecureMode, thread_.anchor());
            server_->listen(QHostAddress::LocalHost, 0);
            port_ = server_->serverPort();
            QObject::connect(server_, &QWebSocketServer::newConnection, server_, [this] { accept(); });
        });
    }

    ~FakeRelay() {
        thread_.run([this] {
            for (auto& peer : peers_) {
                QObject::disconnect(peer->ws, nullptr, nullptr, nullptr);
                delete peer->ws;  // accepted sockets belong to whoever took them
            }
            delete server_;
        });
    }

    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }
    quint16 port() const { return port_; }

    // Runs `work` on the relay's thread.
    void run(const std::function<void()>& work) { thread_.run(work); }

    std::shared_ptr<RelayPeer> peer(std::size_t index, std::chrono::milliseconds limit = patience) {
        std::shared_ptr<RelayPeer> found;
        eventually([&] {
            std::lock_guard guard(lock_);
            if (peers_.size() > index) found = peers_[index];
            return found != nullptr;
        }, limit);
        return found;
    }

    std::size_t peerCount() {
        std::lock_guard guard(lock_);
        return peers_.size();
    }

private:
    void accept() {
        while (QWebSocket* ws = server_->nextPendingConnection()) {
            auto peer = std::make_shared<RelayPeer>();
            peer->ws = ws;
            peer->path = ws->requestUrl().path().toStdString();
            peer->authorization = ws->request().rawHeader("Authorization").toStdString();
            peer->session = ws->request().rawHeader("X-TOLV-Session").toStdString();
            RelayPeer* raw = peer.get();
            QObject::connect(ws, &QWebSocket::binaryMessageReceived, ws, [raw](const QByteArray& bytes) {
                std::lock_guard guard(raw->lock);
                raw->binary.push_back(bytes);
            });
            QObject::connect(ws, &QWebSocket::textMessageReceived, ws, [raw](const QString& text) {
                std::lock_guard guard(raw->lock);
                raw->text.push_back(text);
            });
            QObject::connect(ws, &QWebSocket::pong, ws, [raw](quint64, const QByteArray&) {
                std::lock_guard guard(raw->lock);
                raw->ponged = true;
            });
            QObject::connect(ws, &QWebSocket::disconnected, ws, [raw] {
                std::lock_guard guard(raw->lock);
                raw->closed = true;
                raw->closeCode = raw->ws->closeCode();
            });
            {
                std::lock_guard guard(lock_);
                peers_.push_back(peer);
            }
            script_(*peer);
        }
    }

    Script script_;
    bool applicationReady_ = (ensureRelayApplication(), true);  // before the thread
    EventThread thread_{QStringLiteral("fake.relay")};
    QWebSocketServer* server_ = nullptr;
    quint16 port_ = 0;
    std::mutex lock_;
    std::vector<std::shared_ptr<RelayPeer>> peers_;
};

// A relay, or a proxy in front of one, that refuses every upgrade with one HTTP status (say
// "401 Unauthorized") and closes the connection.
class RefusingRelay {
public:
    explicit RefusingRelay(std::string status) {
        thread_.run([this, answer = "HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"] {
            server_ = new QTcpServer(thread_.anchor());
            server_->listen(QHostAddress::LocalHost, 0);
            port_ = server_->serverPort();
            QObject::connect(server_, &QTcpServer::newConnection, server_, [this, answer] {
                while (QTcpSocket* socket = server_->nextPendingConnection()) {
                    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, answer] {
                        if (!socket->peek(8192).contains("\r\n\r\n")) return;
                        socket->readAll();
                        socket->write(QByteArray::fromStdString(answer));
                        socket->disconnectFromHost();
                    });
                }
            });
        });
    }
    ~RefusingRelay() {
        thread_.run([this] { delete server_; });
    }

    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }

private:
    bool applicationReady_ = (ensureRelayApplication(), true);  // before the thread
    EventThread thread_{QStringLiteral("refusing.relay")};
    QTcpServer* server_ = nullptr;
    quint16 port_ = 0;
};

// A plain TCP listener on 127.0.0.1 driven with blocking POSIX calls, for the pipe's local side.
class PlainListener {
public:
    PlainListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 8);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~PlainListener() { ::close(fd_); }
    quint16 port() const { return port_; }
    // The next connection's descriptor (the caller closes it); -1 when none came within the patience.
    int accept() {
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, patienceMs) != 1) return -1;
        return ::accept(fd_, nullptr, nullptr);
    }
    int descriptor() const { return fd_; }

private:
    int fd_ = -1;
    quint16 port_ = 0;
};

}  // namespace veltrano::testing
