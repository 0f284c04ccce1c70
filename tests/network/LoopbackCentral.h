#pragma once

// Test support: a listener on 127.0.0.1 that wraps every accepted connection in a started Wire,
// the way a central does, plus a raw TLS peer for writing bytes a Wire would never send.

#include <QCoreApplication>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Patience.h"
#include "protocol/Frame.h"
#include "protocol/HandOffMark.h"
#include "protocol/Transport.h"
#include "protocol/Wire.h"

namespace veltrano::testing {

// Wires and Qt event loops need an application object; tests run on the main thread.
inline void ensureApplication() {
    if (QCoreApplication::instance()) return;  // a test's own main() made one
    static int argc = 1;
    static char name[] = "veltrano-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

// A key of 32 bytes, all equal to `fill`, as standard base64.
inline std::string keyText(std::uint8_t fill) { return base64Encode(Bytes(pskKeyBytes, fill)); }

inline std::shared_ptr<const TransportParameters> keys(const std::vector<std::pair<std::string, std::string>>& pairs) {
    return std::make_shared<const TransportParameters>(parameters(pairs));
}

class LoopbackCentral {
public:
    explicit LoopbackCentral(std::shared_ptr<const TransportParameters> parameters) : parameters(std::move(parameters)) {
        ensureApplication();
        anchor.moveToThread(&thread);
        thread.start();
        runOn(&anchor, [this] {
            server = new Server(*this);
            server->listen(QHostAddress::LocalHost, 0);
            listeningPort = server->serverPort();
        });
    }

    ~LoopbackCentral() {
        runOn(&anchor, [this] {
            delete server;
            anchor.moveToThread(nullptr);  // so that it can be destroyed here
        });
        thread.quit();
        thread.wait();
    }

    std::uint16_t port() const { return listeningPort; }

    // The next accepted connection as a started Wire, or null when none came in time.
    std::shared_ptr<Wire> next(std::chrono::milliseconds timeout = patience) {
        std::unique_lock guard(lock);
        if (!arrived.wait_for(guard, timeout, [this] { return !accepted.empty(); })) return nullptr;
        auto wire = accepted.front();
        accepted.pop_front();
        return wire;
    }

private:
    class Server : public QTcpServer {
    public:
        explicit Server(LoopbackCentral& owner) : owner(owner) {}

    protected:
        void incomingConnection(qintptr descriptor) override {
            auto wire = Wire::fromAccepted(descriptor, owner.parameters);
            wire->start();
            std::lock_guard guard(owner.lock);
            owner.accepted.push_back(wire);
            owner.arrived.notify_all();
        }

    private:
        LoopbackCentral& owner;
    };

    std::shared_ptr<const TransportParameters> parameters;
    QThread thread;
    QObject anchor;
    Server* server = nullptr;
    std::uint16_t listeningPort = 0;
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<std::shared_ptr<Wire>> accepted;
};

// A bare TLS client with the link's settings, driven with blocking calls on the test's thread.
class RawPeer {
public:
    // `beforeHandshake`, when given, runs once the TCP connection stands and before any TLS byte.
    RawPeer(std::uint16_t port, const std::string& identity, const Bytes& key,
            QSsl::SslProtocol protocol = QSsl::TlsV1_2, const std::function<void()>& beforeHandshake = {}) {
        ensureApplication();
        QSslConfiguration configuration = tlsConfiguration();
        configuration.setProtocol(protocol);
        socket.setSslConfiguration(configuration);
        QObject::connect(&socket, &QSslSocket::preSharedKeyAuthenticationRequired, &socket,
                         [identity, key](QSslPreSharedKeyAuthenticator* authenticator) {
                             authenticator->setIdentity(QByteArray::fromStdString(identity));
                             authenticator->setPreSharedKey(QByteArray(reinterpret_cast<const char*>(key.data()), static_cast<qsizetype>(key.size())));
                         });
        if (beforeHandshake) {
            socket.connectToHost(QStringLiteral("127.0.0.1"), port);
            if (!socket.waitForConnected(patienceMs)) return;
            beforeHandshake();
            socket.startClientEncryption();
        } else {
            socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        }
        encrypted = socket.waitForEncrypted(patienceMs);
    }

    bool isEncrypted() const { return encrypted; }
    QSsl::SslProtocol protocol() const { return socket.sessionProtocol(); }
    std::uint16_t localPort() const { return socket.localPort(); }

    void write(const std::string& bytes) {
        socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
        while (socket.bytesToWrite() > 0 || socket.encryptedBytesToWrite() > 0) {
            if (!socket.waitForBytesWritten(patienceMs)) break;
        }
    }

    // Blocks until `count` more frames have arrived; fewer when the connection ends first. Between
    // calls nothing is read: the socket's thread runs no event loop.
    std::vector<Message> readMessages(std::size_t count) {
        std::vector<Message> messages;
        while (messages.size() < count) {
            if (auto json = reader.next()) {
                messages.push_back(decodeMessage(*json));
                continue;
            }
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(10000)) break;
            QByteArray bytes = socket.readAll();
            reader.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        }
        return messages;
    }

    // The same as raw JSON texts, undecoded.
    std::vector<std::string> readFrames(std::size_t count) {
        std::vector<std::string> frames;
        while (frames.size() < count) {
            if (auto json = reader.next()) {
                frames.push_back(*json);
                continue;
            }
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(10000)) break;
            QByteArray bytes = socket.readAll();
            reader.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        }
        return frames;
    }

    void hangUp() {
        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState) socket.waitForDisconnected(patienceMs);
    }

    // Reads until the peer ends the connection (what it sends meanwhile is dropped), at most
    // `limit`. True when the peer ended the TLS session itself, with its closing alert, as a
    // program that stops does; false when the connection merely ceased (a killed process, whose
    // socket the kernel closes) or did not end in time.
    bool endedByPeer(std::chrono::milliseconds limit = patience) {
        bool alert = false;
        // Qt's own words for the closing alert; a connection that merely ceased has others.
        const QMetaObject::Connection watch = QObject::connect(&socket, &QSslSocket::errorOccurred, &socket, [&] {
            if (socket.errorString() == QStringLiteral("The TLS/SSL connection has been closed")) alert = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (socket.state() != QAbstractSocket::UnconnectedState && std::chrono::steady_clock::now() < deadline) {
            socket.waitForReadyRead(100);
            socket.readAll();
        }
        QObject::disconnect(watch);
        return alert && socket.state() == QAbstractSocket::UnconnectedState;
    }

private:
    QSslSocket socket;
    FrameReader reader;
    bool encrypted = false;
};

}  // namespace veltrano::testing
