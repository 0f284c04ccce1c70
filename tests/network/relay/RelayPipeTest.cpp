#include <gtest/gtest.h>

#include <QTcpSocket>

#include <atomic>
#include <poll.h>

#include "network/relay/FakeRelay.h"
#include "relay/RelayAddress.h"
#include "relay/RelayPipe.h"
#include "relay/RelaySocket.h"

using namespace veltrano;
using namespace veltrano::testing;
using namespace std::chrono_literals;

namespace {

QByteArray pattern(qsizetype size, int seed = 0) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed + i / 251) & 0xff);
    return bytes;
}

// A pipe between a relay socket of the fake relay and a plain TCP connection the test holds.
class PipeRig {
public:
    explicit PipeRig(qint64 limit = RelayPipe::defaultTcpBacklogLimit)
        : relay([](RelayPeer& peer) { peer.ws->sendTextMessage(R"({"type":"ready"})"); }) {
        Flag attached;
        thread.run([&] {
            auto* ws = openRelaySocket(relayURL(relay.url()), "bridge", "t", {}, thread.anchor());
            awaitReady(ws, "ready", [this, ws, limit, &attached](std::exception_ptr failure) {
                if (failure) return;
                pipe = new RelayPipe(ws, thread.anchor(), limit);
                pipe->onEnded([this] { ended.set(); });
                auto* tcp = new QTcpSocket;
                pipe->attach(tcp);
                tcp->connectToHost(QStringLiteral("127.0.0.1"), local.port());
                attached.set();
            }, patience);
        });
        EXPECT_TRUE(attached.wait());
        tcp = local.accept();
        peer = relay.peer(0);
    }

    ~PipeRig() {
        if (tcp >= 0) ::close(tcp);
    }

    void sendFromRelay(const std::function<void(QWebSocket&)>& send) {
        relay.run([&] { send(*peer->ws); });
    }

    // Reads from the local side until `size` bytes came or the connection ended.
    QByteArray readLocal(qsizetype size, std::chrono::milliseconds limit = patience) {
        QByteArray got;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (got.size() < size && std::chrono::steady_clock::now() < deadline) {
            pollfd wanted{tcp, POLLIN, 0};
            if (::poll(&wanted, 1, 50) <= 0) continue;
            char buffer[65536];
            const auto n = ::recv(tcp, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, n);
        }
        return got;
    }

    // Whether the local side sees the end of the connection within the time.
    bool localEnds(std::chrono::milliseconds limit = patience) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd wanted{tcp, POLLIN, 0};
            if (::poll(&wanted, 1, 50) <= 0) continue;
            char buffer[4096];
            if (::recv(tcp, buffer, sizeof buffer, 0) <= 0) return true;
        }
        return false;
    }

    // The code the relay's side of the socket was closed with, once it is closed (0: still open).
    int relayCloseCode() {
        if (!eventually([&] {
                std::lock_guard guard(peer->lock);
                return peer->closed;
            }))
            return 0;
        std::lock_guard guard(peer->lock);
        return peer->closeCode;
    }

    FakeRelay relay;
    PlainListener local;
    EventThread thread{QStringLiteral("test.pipe")};
    RelayPipe* pipe = nullptr;
    Flag ended;
    int tcp = -1;
    std::shared_ptr<RelayPeer> peer;
};

TEST(RelayPipeTest, TcpBytesReachTheRelayInOrderInMessagesOfAtMost32768Bytes) {
    PipeRig rig;
    const QByteArray sent = pattern(100000);
    ASSERT_EQ(::send(rig.tcp, sent.constData(), static_cast<std::size_t>(sent.size()), 0), sent.size());
    ASSERT_TRUE(eventually([&] { return rig.peer->binaryBytes() >= sent.size(); }));
    std::lock_guard guard(rig.peer->lock);
    QByteArray joined;
    for (const auto& message : rig.peer->binary) {
        EXPECT_GT(message.size(), 0);
        EXPECT_LE(message.size(), 32768);
        joined += message;
    }
    EXPECT_EQ(joined, sent);
}

TEST(RelayPipeTest, ARelayMessageIsWrittenToTcpWhole) {
    PipeRig rig;
    const QByteArray message = pattern(40000, 7);
    rig.sendFromRelay([&](QWebSocket& ws) { ws.sendBinaryMessage(message); });
    EXPECT_EQ(rig.readLocal(message.size()), message);
    EXPECT_FALSE(rig.ended.isSet());
}

TEST(RelayPipeTest, EveryEndClosesBothSides) {
    struct Case {
        const char* what;
        std::function<void(PipeRig&)> end;
        QByteArray deliveredFirst;
    };
    const Case cases[] = {
        {"text from the relay, after data", [](PipeRig& rig) {
             rig.sendFromRelay([](QWebSocket& ws) {
                 ws.sendBinaryMessage("antes");
                 ws.sendTextMessage("{}");
             });
         }, "antes"},
        {"an empty binary message", [](PipeRig& rig) {
             rig.sendFromRelay([](QWebSocket& ws) { ws.sendBinaryMessage(QByteArray()); });
         }, {}},
        {"the relay closing", [](PipeRig& rig) { rig.sendFromRelay([](QWebSocket& ws) { ws.close(); }); }, {}},
        {"the owner closing", [](PipeRig& rig) { rig.thread.run([&] { rig.pipe->close(); }); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PipeRig rig;
        c.end(rig);
        if (!c.deliveredFirst.isEmpty()) {
            EXPECT_EQ(rig.readLocal(c.deliveredFirst.size()), c.deliveredFirst);
        }
        EXPECT_TRUE(rig.localEnds());
        EXPECT_TRUE(rig.ended.wait());
    }
}

TEST(RelayPipeTest, TheTcpPeerEndingForwardsWhatItSentAndClosesTheRelaySideWithGoingAway) {
    PipeRig rig;
    const QByteArray last = pattern(5000, 3);
    ASSERT_EQ(::send(rig.tcp, last.constData(), static_cast<std::size_t>(last.size()), 0), last.size());
    ::shutdown(rig.tcp, SHUT_WR);
    EXPECT_EQ(rig.relayCloseCode(), 1001);  // going away
    EXPECT_EQ(rig.peer->binaryBytes(), last.size());
    EXPECT_TRUE(rig.ended.wait());
}

// QWebSocket cannot stop reading, so a TCP peer that takes nothing must end the pipe rather than let
// the relay's bytes pile up in memory.
TEST(RelayPipeTest, ATcpPeerThatStopsReadingEndsThePipeInsteadOfGrowingMemory) {
    constexpr qint64 limit = 256 * 1024;
    PipeRig rig(limit);
    int small = 4096;
    ::setsockopt(rig.tcp, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

    std::atomic<qint64> largest = 0;
    std::atomic<bool> watching = true;
    std::thread watcher([&] {
        while (watching) {
            rig.thread.run([&] {
                if (rig.pipe) largest = std::max<qint64>(largest, rig.pipe->tcpBacklog());
            });
            std::this_thread::sleep_for(2ms);
        }
    });
    // The relay sends as fast as it can until the pipe gives up (64 MiB at most).
    std::atomic<qint64> sent = 0;
    const QByteArray chunk = pattern(32768);
    for (int i = 0; i < 2048 && !rig.ended.isSet(); ++i) {
        rig.sendFromRelay([&](QWebSocket& ws) {
            if (ws.state() == QAbstractSocket::ConnectedState) sent += ws.sendBinaryMessage(chunk);
        });
        if (i % 16 == 15) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(rig.ended.wait());
    watching = false;
    watcher.join();
    EXPECT_LE(largest, limit + 65536) << "bytes held for the TCP peer";
    EXPECT_GT(sent, limit);
    // The relay's side ends too. Its "going away" may not reach it: the relay is still flooding the
    // socket, and closing a socket with unread bytes resets the connection, which can overtake the
    // closing frame (a clean end keeps the code, see above).
    EXPECT_NE(rig.relayCloseCode(), 0) << "the relay's side is still open";
}

}  // namespace
