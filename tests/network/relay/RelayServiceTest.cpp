#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <iostream>

#include <poll.h>

#include <fstream>
#include <future>
#include <memory>
#include <span>

#include "network/FailureOf.h"
#include "network/relay/FakeRelay.h"
#include "relay/RelayAddress.h"
#include "relay/RelayClientTunnel.h"
#include "relay/RelayHost.h"
#include "relay/RelayService.h"
#include "relay/RelaySocket.h"

using namespace veltrano;
using namespace veltrano::testing;
using namespace std::chrono_literals;

namespace {

const std::string serviceHostToken = "token-do-administrador-da-ponte-0001";

// The service in this process on its own thread, with small bounds, its log kept.
class ServiceRig {
public:
    explicit ServiceRig(RelayService::Options options = small()) {
        options.address = QHostAddress::LocalHost;
        options.hostToken = serviceHostToken;
        thread_.run([&] {
            service_ = new RelayService(options, [this](const std::string& line) {
                std::lock_guard guard(lock_);
                log_.push_back(line);
            });
            std::string error;
            EXPECT_TRUE(service_->listen(error)) << error;
            port_ = service_->port();
        });
    }
    ~ServiceRig() { thread_.run([&] { delete service_; }); }

    static RelayService::Options small() {
        RelayService::Options options;
        options.headTimeout = 2s;
        options.waitingTimeout = 4s;
        options.mostUnidentified = 4;
        options.mostWaiting = 2;
        return options;
    }

    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }
    quint16 port() const { return port_; }

    // Keeps the service's thread busy until `release` is set: connections made meanwhile wait in
    // the kernel, with whatever they sent, and are all accepted in the one turn that follows.
    void holdUntil(Flag& release) {
        auto holding = std::make_shared<Flag>();
        thread_.post([holding, &release] {
            holding->set();
            release.wait();
        });
        holding->wait();
    }

    int logged(const std::string& part) {
        std::lock_guard guard(lock_);
        return static_cast<int>(std::count_if(log_.begin(), log_.end(), [&](const auto& l) { return l.find(part) != std::string::npos; }));
    }

    // The refusals the summing-up lines say were left out, added up.
    int leftOut() {
        std::lock_guard guard(lock_);
        int total = 0;
        for (const auto& line : log_)
            if (line.find(" recusas omitidas") != std::string::npos) total += std::stoi(line);
        return total;
    }

private:
    bool applicationReady_ = (ensureRelayApplication(), true);
    EventThread thread_{QStringLiteral("test.service")};
    RelayService* service_ = nullptr;
    quint16 port_ = 0;
    std::mutex lock_;
    std::vector<std::string> log_;
};

// A registered "host" socket that never opens bridges: it only counts the participants announced.
class SilentHost {
public:
    explicit SilentHost(const std::string& url, const std::string& token = serviceHostToken) {
        std::promise<void> registered;
        thread_.run([&] {
            ws_ = openRelaySocket(relayURL(url), "host", token, {}, thread_.anchor());
            awaitReady(ws_, "registered", [this, &registered](std::exception_ptr failure) {
                if (failure) return registered.set_exception(failure);
                QObject::connect(ws_, &QWebSocket::textMessageReceived, ws_, [this](const QString&) { ++incoming; });
                registered.set_value();
            }, patience);
        });
        registered.get_future().get();
    }
    std::atomic<int> incoming = 0;

private:
    EventThread thread_{QStringLiteral("test.host")};
    QWebSocket* ws_ = nullptr;
};

int connectRaw(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

bool closedByPeer(int fd, std::chrono::milliseconds limit) {
    timeval wait{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte;
    const auto n = ::recv(fd, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

bool closedNow(int fd) {
    pollfd wanted{fd, POLLRDHUP, 0};
    return ::poll(&wanted, 1, 0) > 0 && (wanted.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

void sendAll(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

std::string upgradeHead(const std::string& path, const std::string& authorization) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
           "Authorization: " + authorization + "\r\n\r\n";
}

// The answer's head, or what came before the peer closed or `limit` passed.
std::string answerHead(int fd, std::chrono::milliseconds limit) {
    std::string received;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (received.find("\r\n\r\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd wanted{fd, POLLIN, 0};
        if (left <= 0ms || ::poll(&wanted, 1, static_cast<int>(left.count())) <= 0) break;
        char chunk[512];
        const auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        received.append(chunk, static_cast<std::size_t>(n));
    }
    return received;
}

// This process's resident memory.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0;
}

// Strangers that connect and say nothing hold little and not for long, and never keep a central out.
TEST(RelayServiceTest, SilentStrangersAreBoundedAndACentralStillGetsIn) {
    {
        SCOPED_TRACE("more strangers than places");
        RelayService::Options options = ServiceRig::small();
        options.headTimeout = 120s;  // far off: only the bound can close anyone
        ServiceRig service(options);
        std::vector<int> strangers;
        for (int i = 0; i < 10; ++i) strangers.push_back(connectRaw(service.port()));
        SilentHost host(service.url());  // registers although the strangers came first
        // The oldest made room, for the newer strangers and then for the central; the newest three
        // still hold the places the central left.
        const auto oldest = std::span(strangers).first(7);
        EXPECT_TRUE(eventually([&] { return std::all_of(oldest.begin(), oldest.end(), closedNow); }));
        for (int i = 0; i < 10; ++i) EXPECT_EQ(closedNow(strangers[i]), i < 7) << i;
        for (int fd : strangers) ::close(fd);
    }
    {
        SCOPED_TRACE("as many strangers as places");
        ServiceRig service;
        const auto connected = std::chrono::steady_clock::now();
        std::vector<int> strangers;
        for (int i = 0; i < ServiceRig::small().mostUnidentified; ++i) strangers.push_back(connectRaw(service.port()));
        // Nobody needs their places: they go when their time runs out, and not before.
        EXPECT_TRUE(eventually([&] { return std::all_of(strangers.begin(), strangers.end(), closedNow); }));
        EXPECT_GE(std::chrono::steady_clock::now() - connected, ServiceRig::small().headTimeout);
        for (int fd : strangers) ::close(fd);
    }
}

TEST(RelayServiceTest, ParticipantsWaitingForABridgeAreCappedAndTimedOut) {
    ServiceRig service;
    SilentHost host(service.url());
    const RelayInvitation invited(service.url(), relayJoinToken(serviceHostToken));
    // The tunnels would wait far longer than the relay: whatever ends them is the relay's doing.
    const auto tunnelWait = 2 * patience;
    const auto opened = std::chrono::steady_clock::now();
    RelayClientTunnel first(invited, tunnelWait), second(invited, tunnelWait);
    EXPECT_TRUE(eventually([&] { return host.incoming == 2; }));

    // A third waiting participant is refused at once rather than held: held, it would have been
    // closed with the first two when the waiting time ran out, and been told so.
    RelayClientTunnel third(invited, tunnelWait);
    const auto [error, text] = failureOf([&] { third.open(); });
    EXPECT_TRUE(text.starts_with("Falha na conexão com a ponte de internet: ")) << text;

    // Nobody bridges the first two: the relay closes them after its waiting time, not before (its
    // timer is a coarse one, which may fire up to 5% early).
    for (auto* tunnel : {&first, &second}) {
        const auto [e, t] = failureOf([&] { tunnel->open(); });
        EXPECT_EQ(t, "A ponte de internet encerrou a conexão.");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - opened, ServiceRig::small().waitingTimeout * 19 / 20);
    EXPECT_EQ(service.logged("a central não abriu a ponte a tempo"), 2);
    EXPECT_EQ(service.logged("participantes demais aguardando"), 1);
}

TEST(RelayServiceTest, TokensArePlacedWhereTheyBelong) {
    ServiceRig service;
    struct Case {
        const char* what;
        std::string path;
        std::string token;
        bool unauthorized;  // a token problem (401), told apart from a request the relay cannot serve
    };
    const Case cases[] = {
        {"host with the join token", "host", relayJoinToken(serviceHostToken), true},
        {"host with nothing", "host", "", true},
        {"client with the host token", "client", serviceHostToken, true},
        {"client-login with a token", "client-login", relayJoinToken(serviceHostToken), true},
        {"bridge without a session", "bridge", serviceHostToken, false},
        {"an unknown path", "admin", serviceHostToken, false},
    };
    SilentHost host(service.url());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EventThread thread(QStringLiteral("test.socket"));
        std::promise<void> result;
        thread.run([&] {
            auto* ws = openRelaySocket(relayURL(service.url()), QString::fromStdString(c.path), c.token, {}, thread.anchor());
            awaitReady(ws, c.path == "host" ? "registered" : "ready", [&result](std::exception_ptr failure) {
                if (failure) result.set_exception(failure);
                else result.set_value();
            }, patience);
        });
        const auto [error, text] = failureOf([&] { result.get_future().get(); });
        if (c.unauthorized) EXPECT_EQ(text, relayRefusedText);
        else EXPECT_TRUE(text.starts_with(relayFailedText)) << text;
    }
    EXPECT_EQ(service.logged("Recusado /"), static_cast<int>(std::size(cases)));
    EXPECT_EQ(host.incoming, 0);
}

// A relay that refuses the administrator key has answered, and the host's owner must be able to say
// so rather than report a lost relay. Only the relay's own token check (401) counts: a 403 may come
// from anything in front of the relay and says nothing about the key.
TEST(RelayServiceTest, ARefusedHostKeyIsToldApartFromOtherFailedRegistrations) {
    ServiceRig service;
    RefusingRelay forbidding("403 Forbidden");
    RefusingRelay withoutRelay("502 Bad Gateway");
    const quint16 gone = [] {
        FakeRelay relay([](RelayPeer&) {});
        return relay.port();
    }();
    struct Case {
        const char* what;
        std::string url;
        std::string token;
        bool keyRefused;
    };
    const Case cases[] = {
        {"the relay refuses the key", service.url(), "outra-chave-que-a-ponte-nao-conhece-000", true},
        {"a proxy forbids the way", forbidding.url(), serviceHostToken, false},
        {"a proxy finds no relay behind it", withoutRelay.url(), serviceHostToken, false},
        {"no relay at the address", "ws://127.0.0.1:" + std::to_string(gone), serviceHostToken, false},
    };
    RelayHost::Timing timing;
    timing.readyTimeout = patience;  // every case is answered; none may run out of time instead
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RelayHost host(timing);
        std::exception_ptr failure;
        try {
            host.start(c.url, c.token, 5000, std::nullopt, {});
        } catch (...) {
            failure = std::current_exception();
        }
        ASSERT_TRUE(failure);
        const auto [error, text] = failureOf([&] { std::rethrow_exception(failure); });
        bool refused = false;
        try {
            std::rethrow_exception(failure);
        } catch (const RelayRefusal&) {
            refused = true;
        } catch (...) {
        }
        EXPECT_EQ(refused, c.keyRefused) << text;
        EXPECT_EQ(text == relayRefusedText, c.keyRefused) << text;
    }
    EXPECT_EQ(service.logged("token inválido"), 1);
}

// A participant that pings as fast as it can and never reads what comes back cannot make the relay
// grow: once its unread answers pass their bound, its socket is closed.
TEST(RelayServiceTest, APingFloodThatNeverReadsIsClosed) {
    RelayService::Options options = ServiceRig::small();
    options.waitingTimeout = 120s;  // the flood, not the waiting time, must end it
    ServiceRig service(options);
    SilentHost host(service.url());
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(service.port());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    sendAll(fd, upgradeHead("/client", "Bearer " + relayJoinToken(serviceHostToken)));
    ASSERT_TRUE(eventually([&] { return host.incoming == 1; }));

    // A masked ping with a 125-byte payload (the most a control frame may carry), 20,000 times.
    std::string ping = {'\x89', '\xfd', 0, 0, 0, 0};
    ping.append(125, 'p');
    std::string flood;
    for (int i = 0; i < 20000; ++i) flood += ping;
    const long before = residentKiB();
    const auto started = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - started < patience) {
        pollfd wanted{fd, static_cast<short>(POLLRDHUP | (sent < flood.size() ? POLLOUT : 0)), 0};
        ::poll(&wanted, 1, 100);
        if (wanted.revents & (POLLRDHUP | POLLHUP | POLLERR)) closed = true;
        else if (wanted.revents & POLLOUT) {
            const auto n = ::send(fd, flood.data() + sent, std::min<std::size_t>(flood.size() - sent, 65536), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += static_cast<std::size_t>(n);
            else if (errno != EAGAIN && errno != EWOULDBLOCK) closed = true;
        }
    }
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(closed) << sent / ping.size() << " pings sent";
    std::cout << "closed after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms, "
              << sent / ping.size() << " pings sent, memory grew by " << residentKiB() - before << " KiB\n";
    EXPECT_LT(residentKiB() - before, 32 * 1024);
    ::close(fd);
}

// Tokenless sockets cannot lock the invited out: even with the central publishing its login
// information (so "client-login" is served), they never take every bridge the central will open.
TEST(RelayServiceTest, TokenlessParticipantsLeaveRoomForTheInvited) {
    RelayService::Options options;
    options.address = QHostAddress::LocalHost;
    options.waitingTimeout = 120s;
    ServiceRig service(options);
    // The central's port: the kernel completes and holds the bridges' connections.
    const int central = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(central, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(central, 512), 0);
    socklen_t length = sizeof address;
    ::getsockname(central, reinterpret_cast<sockaddr*>(&address), &length);
    RelayHost::Timing timing;
    timing.readyTimeout = patience;  // every bridge is paired; none may run out of time instead
    RelayHost host(timing);
    host.start(service.url(), serviceHostToken, ntohs(address.sin_port),
               PasswordLogin::Info{"Central", "c2FsdHNhbHRzYWx0c2FsdHNhbHRzYWx0c2FsdHNhbHQ=", 49640}, {});
    std::vector<int> strangers;
    ASSERT_TRUE(eventually([&] {
        const int fd = connectRaw(service.port());
        sendAll(fd, "GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const bool published = answerHead(fd, patience).starts_with("HTTP/1.1 200");
        ::close(fd);
        return published;
    }));
    for (int i = 0; i < 128; ++i) {
        strangers.push_back(connectRaw(service.port()));
        sendAll(strangers.back(), upgradeHead("/client-login", "Bearer"));
    }
    ASSERT_TRUE(eventually([&] { return host.bridgeCount() >= 48; }));

    RelayClientTunnel invited(RelayInvitation(service.url(), relayJoinToken(serviceHostToken)), patience);
    EXPECT_NO_THROW(invited.open());
    for (int fd : strangers) ::close(fd);
    host.stop();
    ::close(central);
}

// A connection to the relay from 127.0.0.`host`, which Linux routes to the loopback device.
int connectFrom(int host, quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl((127u << 24) | static_cast<unsigned>(host));
    ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

// A flood of connections from other addresses, each address under its own bound or over it, silent
// or with a byte each, never pushes out a central that comes from an address of its own, however
// late its request head comes.
TEST(RelayServiceTest, AFloodFromOtherAddressesLeavesTheCentralsConnectionInPlace) {
    struct Case {
        const char* what;
        int addresses;   // flooding from 127.0.0.10 on
        int perAddress;  // connections each
        bool oneByte;    // each flooding connection sends one byte of a head
        bool slowHead;   // the central sends part of its head before the flood
    };
    // A table of 16 places, 8 from one address.
    const Case cases[] = {
        {"one address, silent; a slow central", 1, 40, false, true},
        {"two addresses, silent; a silent central", 2, 12, false, false},
        {"two addresses, a byte each; a slow central", 2, 12, true, true},
        {"two addresses, a byte each; a silent central", 2, 12, true, false},
        {"fifteen addresses, a byte each; a silent central", 15, 3, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RelayService::Options options;
        options.mostUnidentified = 16;
        options.mostUnidentifiedPerAddress = 8;
        options.headTimeout = 120s;  // the flood, not the time, must decide
        ServiceRig service(options);
        const std::string head = upgradeHead("/host", "Bearer " + serviceHostToken);
        const int central = connectFrom(9, service.port());
        if (c.slowHead) sendAll(central, head.substr(0, 20));
        std::vector<int> flood;
        for (int i = 0; i < c.perAddress; ++i)
            for (int a = 0; a < c.addresses; ++a) {
                flood.push_back(connectFrom(10 + a, service.port()));
                if (c.oneByte) sendAll(flood.back(), "G");
            }
        // Every place the relay has is taken; the rest of the flood has been pushed out (or the
        // central has, in its place).
        int held = 0;
        for (int a = 0; a < c.addresses; ++a) held += std::min(c.perAddress, options.mostUnidentifiedPerAddress);
        held = std::min(held, options.mostUnidentified - 1);
        const int pushedOut = static_cast<int>(flood.size()) - held;
        ASSERT_TRUE(eventually([&] {
            return std::count_if(flood.begin(), flood.end(), closedNow) + (closedNow(central) ? 1 : 0) >= pushedOut;
        }));
        sendAll(central, c.slowHead ? head.substr(20) : head);
        EXPECT_TRUE(answerHead(central, patience).starts_with("HTTP/1.1 101")) << "the central was pushed out";
        for (int fd : flood) ::close(fd);
        ::close(central);
    }
}

// Connections of one address accepted in one turn, the older ones' request heads already waiting in
// the kernel: the newcomer has had no time to speak and is never the one pushed out. The oldest
// older connection without a whole head goes, or, when every one has spoken, the oldest of them.
TEST(RelayServiceTest, TheNewcomerIsNeverPushedOutToMakeRoomForItself) {
    struct Case {
        const char* what;
        bool perAddress;  // the address's own bound is reached (else the whole table's)
        bool spoke[2];    // the two older connections sent a whole head before they were accepted
        int goes;         // which of the three is pushed out
    };
    const Case cases[] = {
        {"both older ones spoke; bound per address", true, {true, true}, 0},
        {"both older ones spoke; whole table full", false, {true, true}, 0},
        {"only the first spoke; bound per address", true, {true, false}, 1},
        {"only the second spoke; whole table full", false, {false, true}, 0},
        {"neither spoke; bound per address", true, {false, false}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RelayService::Options options;
        options.mostUnidentified = c.perAddress ? 16 : 2;
        options.mostUnidentifiedPerAddress = c.perAddress ? 2 : 16;
        options.headTimeout = 120s;  // the bound, not the time, must decide
        ServiceRig service(options);
        const std::string refused = upgradeHead("/client", "Bearer errado");
        Flag release;
        service.holdUntil(release);
        int connections[3];
        for (int i = 0; i < 3; ++i) {
            connections[i] = connectFrom(9, service.port());
            if (i < 2 && c.spoke[i]) sendAll(connections[i], refused);
        }
        release.set();
        // Whatever went, went without an answer; every other connection is answered once its head
        // is there, the newcomer (a central, say) too.
        EXPECT_TRUE(closedByPeer(connections[c.goes], patience)) << "connection " << c.goes << " was not pushed out";
        for (int i = 0; i < 3; ++i) {
            if (i == c.goes) continue;
            const bool central = i == 2;
            if (central || !c.spoke[i]) sendAll(connections[i], central ? upgradeHead("/host", "Bearer " + serviceHostToken) : refused);
            EXPECT_TRUE(answerHead(connections[i], patience).starts_with(central ? "HTTP/1.1 101" : "HTTP/1.1 401"))
                << "connection " << i << " was pushed out";
        }
        for (int fd : connections) ::close(fd);
    }
}

// Places are counted per IPv4 address and per IPv6 /64, an IPv4 peer seen through a dual-stack
// socket being the same IPv4 address.
TEST(RelayServiceTest, PlacesAreCountedPerAddressAndPerIpv6Slash64) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"198.51.100.7", "198.51.100.7", true},
        {"198.51.100.7", "198.51.100.8", false},
        {"::ffff:198.51.100.7", "198.51.100.7", true},
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
        {"::1", "::2", true},
        {"::1", "0.0.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(RelayService::addressGroup(QHostAddress(QString::fromLatin1(c.a))) ==
                      RelayService::addressGroup(QHostAddress(QString::fromLatin1(c.b))),
                  c.same);
    }
}

// Refusals under a flood are summed up rather than each written out: a second's share of lines for
// each second the flood lasted, and every refusal either written or counted in a sum.
TEST(RelayServiceTest, AFloodOfRefusalsIsSummedUp) {
    constexpr int linesPerSecond = 10;  // the relay's share
    RelayService::Options options = ServiceRig::small();
    options.headTimeout = 120s;  // every head is read and refused, however slow the machine
    options.mostUnidentified = 64;
    options.mostUnidentifiedPerAddress = 64;
    ServiceRig service(options);
    // In bursts, so that the relay meets more refusals in a second than its share however slow this
    // machine is, until it has left some out.
    constexpr int burst = 16;
    int refused = 0;
    const auto started = std::chrono::steady_clock::now();
    const bool summedUp = eventually([&] {
        int fds[burst];
        for (int& fd : fds) {
            fd = connectRaw(service.port());
            sendAll(fd, upgradeHead("/client", "Bearer errado"));
        }
        for (int fd : fds) {
            EXPECT_TRUE(answerHead(fd, patience).starts_with("HTTP/1.1 401"));
            ::close(fd);
        }
        refused += burst;
        return service.logged("recusas omitidas") >= 1;
    });
    const auto lasted = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(summedUp) << refused << " refusals and none left out";
    // A share begins with the first refusal after the last share ended and lasts a second (a coarse
    // timer may end it up to 5% early), so the flood's refusals fell into at most this many shares.
    const int shares = 1 + static_cast<int>(lasted / 950ms);
    EXPECT_LE(service.logged("Recusado /client"), shares * linesPerSecond)
        << refused << " refusals in " << std::chrono::duration_cast<std::chrono::milliseconds>(lasted).count() << " ms";
    // Once the last share has ended, every refusal has been written or counted.
    EXPECT_TRUE(eventually([&] { return service.logged("Recusado /client") + service.leftOut() == refused; }))
        << service.logged("Recusado /client") << " written, " << service.leftOut() << " left out, of " << refused;
}

TEST(RelayServiceTest, InfoIsMissingUntilACentralSendsIt) {
    ServiceRig service;
    std::promise<int> status;
    EventThread thread(QStringLiteral("test.http"));
    thread.run([&] {
        auto* access = new QNetworkAccessManager(thread.anchor());
        auto* reply = access->get(QNetworkRequest(QUrl(QString::fromStdString("http://127.0.0.1:" + std::to_string(service.port()) + "/info"))));
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, &status] {
            status.set_value(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        });
    });
    auto answer = status.get_future();
    ASSERT_EQ(answer.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(answer.get(), 404);
}

}  // namespace
