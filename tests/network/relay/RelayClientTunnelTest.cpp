#include <gtest/gtest.h>

#include <QTcpSocket>

#include <future>

#include "network/FailureOf.h"
#include "network/relay/FakeRelay.h"
#include "relay/RelayClientTunnel.h"

using namespace veltrano;
using namespace veltrano::testing;
using namespace std::chrono_literals;

namespace {

FakeRelay::Script readyAfter(std::chrono::milliseconds delay) {
    return [delay](RelayPeer& peer) {
        QWebSocket* ws = peer.ws;
        QTimer::singleShot(delay, ws, [ws] { ws->sendTextMessage(R"({"type":"ready"})"); });
    };
}

// A blocking POSIX connection to 127.0.0.1:port; -1 when refused.
int connectLocal(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the peer ended this connection within the time.
bool ended(int fd, std::chrono::milliseconds limit = patience) {
    timeval wait{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte;
    const auto n = ::recv(fd, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

TEST(RelayClientTunnelTest, PathAndTokenFollowTheInvitation) {
    struct Case {
        const char* what;
        RelayInvitation relay;
        const char* path;
        const char* authorization;
    };
    const std::string token(64, 'a');
    FakeRelay relay(readyAfter(0ms));
    const Case cases[] = {
        {"invited", RelayInvitation(relay.url(), token), "/client", "Bearer aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {"32 characters are enough", RelayInvitation(relay.url(), std::string(32, 'b')), "/client",
         "Bearer bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
        {"password login", RelayInvitation(relay.url(), "", true), "/client-login", "Bearer"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        RelayClientTunnel tunnel(c.relay, patience);
        const auto port = tunnel.open();
        EXPECT_NE(port, 0);
        auto peer = relay.peer(i);
        ASSERT_TRUE(peer);
        EXPECT_EQ(peer->path, c.path);
        // "Bearer " with nothing after it may lose its trailing blank on the way; both mean no token.
        EXPECT_EQ(QByteArray::fromStdString(peer->authorization).trimmed().toStdString(), c.authorization);
    }
}

TEST(RelayClientTunnelTest, AShortJoinTokenOrABadAddressFailsBeforeAnyContact) {
    FakeRelay relay(readyAfter(0ms));
    const auto [error, text] = failureOf([&] { RelayClientTunnel tunnel(RelayInvitation(relay.url(), std::string(31, 'a'))); });
    EXPECT_EQ(error, VeltranoError::invalidConfiguration);
    const auto [error2, text2] = failureOf([&] { RelayClientTunnel tunnel(RelayInvitation("http://ponte.example", std::string(64, 'a'))); });
    EXPECT_EQ(text2, "A ponte na internet precisa de HTTPS/WSS com certificado válido.");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(relay.peerCount(), 0u);
}

TEST(RelayClientTunnelTest, TheFirstLocalConnectionIsPumpedAndLaterOnesAreRefused) {
    FakeRelay relay(readyAfter(0ms));
    RelayClientTunnel tunnel(RelayInvitation(relay.url(), std::string(64, 'a')), patience);
    const auto port = tunnel.open();
    const int first = connectLocal(port);
    ASSERT_GE(first, 0);
    ASSERT_EQ(::send(first, "ola", 3, 0), 3);
    auto peer = relay.peer(0);
    EXPECT_TRUE(eventually([&] { return peer->binaryBytes() == 3; }));

    // The listener is gone once the first connection is taken; a second one gets nowhere.
    const int second = connectLocal(port);
    if (second >= 0) {
        EXPECT_TRUE(ended(second));
        ::close(second);
    }
    relay.run([&] { peer->ws->sendBinaryMessage("resposta"); });
    char buffer[16] = {};
    EXPECT_EQ(::recv(first, buffer, sizeof buffer, 0), 8);
    EXPECT_EQ(std::string(buffer), "resposta");

    tunnel.stop();
    EXPECT_TRUE(ended(first));
    EXPECT_TRUE(eventually([&] {
        std::lock_guard guard(peer->lock);
        return peer->closed && peer->closeCode == 1001;
    }));
    ::close(first);
}

TEST(RelayClientTunnelTest, StopWhileWaitingForReadyFailsOpenAndClosesTheSocket) {
    FakeRelay relay([](RelayPeer&) {});  // never ready
    // Its own wait outlasts the test's: only the stop can end the opening.
    RelayClientTunnel tunnel(RelayInvitation(relay.url(), std::string(64, 'a')), 2 * patience);
    auto opening = std::async(std::launch::async, [&] { return tunnel.open(); });
    auto peer = relay.peer(0);
    ASSERT_TRUE(peer);
    tunnel.stop();
    ASSERT_EQ(opening.wait_for(patience), std::future_status::ready);
    const auto [error, text] = failureOf([&] { opening.get(); });
    EXPECT_TRUE(error == VeltranoError::disconnected || error == VeltranoError::rejected) << text;
    EXPECT_TRUE(eventually([&] {
        std::lock_guard guard(peer->lock);
        return peer->closed;
    }));
}

TEST(RelayClientTunnelTest, AConnectionAfterStopIsRefused) {
    FakeRelay relay(readyAfter(0ms));
    RelayClientTunnel tunnel(RelayInvitation(relay.url(), std::string(64, 'a')), patience);
    const auto port = tunnel.open();
    tunnel.stop();
    // The stop returns before its work is done: until the listener is gone a connection may still
    // reach it, and each one is ended rather than pumped.
    EXPECT_TRUE(eventually([&] {
        const int late = connectLocal(port);
        if (late < 0) return true;
        EXPECT_TRUE(ended(late));
        ::close(late);
        return false;
    }));
}

TEST(RelayClientTunnelTest, ARelayThatNeverAnswersFailsOpenWhenTheTimeRunsOut) {
    FakeRelay relay([](RelayPeer&) {});
    RelayClientTunnel tunnel(RelayInvitation(relay.url(), std::string(64, 'a')), 700ms);
    const auto [error, text] = failureOf([&] { tunnel.open(); });
    EXPECT_EQ(text, "A ponte de internet não respondeu a tempo.");
}

}  // namespace
