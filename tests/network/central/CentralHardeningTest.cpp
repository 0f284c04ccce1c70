// The central under abuse: a flood of connections, a listener that stops reading, and bytes no
// client of ours would send. Each must cost only the connection that does it.

#include "network/central/CentralHarness.h"
#include "network/ChildProcess.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

#include "core/AudioFrame.h"
#include "core/OpusCodec.h"
#include "protocol/Frame.h"
#include "protocol/TextRules.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

CentralConfiguration channelA(const std::vector<std::string>& names) {
    CentralConfiguration configuration;
    configuration.groupNames = std::vector<std::string>{"A"};
    for (const auto& name : names) configuration.accounts.push_back(account(name, {{"A", both}}));
    return configuration;
}

Message hardeningCommand(const std::string& type, std::int64_t id) {
    Message message(type);
    message.requestID = id;
    if (type == "listen" || type == "talk") message.groups = std::vector<std::string>{"A"};
    return message;
}

// Listens to A (and talks there when asked); the answers come before any audio.
void join(Wire& wire, bool talk) {
    wire.send(hardeningCommand("listen", 1));
    ASSERT_EQ(wire.receive().type, "ack");
    if (!talk) return;
    wire.send(hardeningCommand("talk", 2));
    ASSERT_EQ(wire.receive().type, "ack");
}

Message pcmFrame(std::uint8_t fill) {
    Message audio("audio");
    audio.audio = Bytes(static_cast<std::size_t>(AudioFrame::bytes), fill);
    return audio;
}

// Counts the audio a Wire receives, per talker, on a thread of its own, until the Wire closes.
class Counter {
public:
    explicit Counter(std::shared_ptr<Wire> wire) : wire(std::move(wire)) {
        thread = std::thread([this] {
            for (;;) {
                try {
                    auto message = this->wire->receive();
                    std::lock_guard guard(lock);
                    if (message.type == "audio") ++frames[message.user.value_or("")];
                } catch (...) {
                    return;
                }
            }
        });
    }
    ~Counter() {
        wire->close();
        thread.join();
    }

    int from(const std::string& talker) {
        std::lock_guard guard(lock);
        return frames[talker];
    }

    bool waitFor(const std::string& talker, int count, std::chrono::milliseconds limit = patience) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (from(talker) < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    std::shared_ptr<Wire> wire;

private:
    std::thread thread;
    std::mutex lock;
    std::map<std::string, int> frames;
};

struct TcpSocket {
    std::uint16_t localPort = 0;
    std::uint16_t remotePort = 0;
    bool listening = false;
};

std::uint16_t portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

// The descriptors of this process that are TCP sockets matching `wanted`. Asks each socket itself:
// the kernel's tables under /proc/net skip entries while connections come and go by the thousand.
std::vector<int> descriptorsOf(const std::function<bool(const TcpSocket&)>& wanted) {
    std::vector<int> found;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(fds);
        while (auto* entry = ::readdir(fds)) {
            const int fd = std::atoi(entry->d_name);
            if (entry->d_name[0] == '.' || fd == own) continue;
            int type = 0;
            socklen_t length = sizeof type;
            if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) continue;
            sockaddr_storage local{}, remote{};
            socklen_t localLength = sizeof local, remoteLength = sizeof remote;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) continue;
            if (local.ss_family != AF_INET && local.ss_family != AF_INET6) continue;
            int accepting = 0;
            length = sizeof accepting;
            ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length);
            TcpSocket socket{portOf(local), 0, accepting != 0};
            if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) == 0) socket.remotePort = portOf(remote);
            if (wanted(socket)) found.push_back(fd);
        }
        ::closedir(fds);
    }
    return found;
}

// The inode of the socket behind a descriptor, from its /proc entry, or 0. Not fstat(): that would
// act on a descriptor the central's thread may be closing at that moment.
unsigned long long socketInode(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char target[64];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) return 0;
    target[length] = '\0';
    unsigned long long inode = 0;
    return std::sscanf(target, "socket:[%llu]", &inode) == 1 ? inode : 0;
}

// The connections the central holds on its port, listener excluded (a connection still waiting in
// the kernel's accept queue has no descriptor yet and is not one of them). Reading the descriptor
// table is not atomic: while the central replaces connections, one pass may see a closing one and
// its successor both. So two passes are made and only sockets seen in both count: those were all
// open at once, at the moment between the passes.
int connectionsHeldOn(std::uint16_t port) {
    auto once = [port] {
        std::set<std::pair<int, unsigned long long>> sockets;
        for (int fd : descriptorsOf([port](const TcpSocket& s) { return s.localPort == port && !s.listening; })) {
            if (const auto inode = socketInode(fd)) sockets.emplace(fd, inode);
        }
        return sockets;
    };
    const auto first = once();
    const auto second = once();
    std::vector<std::pair<int, unsigned long long>> both;
    std::set_intersection(first.begin(), first.end(), second.begin(), second.end(), std::back_inserter(both));
    return static_cast<int>(both.size());
}

// The segments the kernel sent again on these connections, their opening included.
std::uint64_t retransmissionsOf(const std::vector<int>& descriptors) {
    std::uint64_t total = 0;
    for (int fd : descriptors) {
        tcp_info info{};
        socklen_t length = sizeof info;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0) total += info.tcpi_total_retrans;
    }
    return total;
}

std::string asText(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

std::string lengthPrefix(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

std::string framed(const std::string& json) { return lengthPrefix(static_cast<std::uint32_t>(json.size())) + json; }

}  // namespace

// While 1000 connections arrive as fast as they can be opened, four logged-in clients talk to each
// other at the capture's pace.
TEST(CentralHardeningTest, AFloodOfConnectionsIsHeldToTheLimitAndCostsTheSessionsNothing) {
    RunningCentral running(channelA({"a", "b", "c", "d", "late"}));
    const std::vector<std::string> talkers = {"a", "b", "c", "d"};
    std::map<std::string, std::unique_ptr<Counter>> clients;
    for (const auto& name : talkers) {
        auto wire = logIn(running, name);
        join(*wire, true);
        clients[name] = std::make_unique<Counter>(wire);
    }

    std::atomic<bool> watching{true};
    std::atomic<int> opened{0};
    std::vector<int> flood;
    std::thread attacker([&] {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(running.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < 1000; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (fd < 0) break;
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) ++opened;
            flood.push_back(fd);
        }
    });

    constexpr int framesEach = 100;  // 2 s of talk, through the whole flood
    std::atomic<int> mostHeld{0};
    std::thread monitor([&] {
        while (watching) {
            mostHeld = std::max(mostHeld.load(), connectionsHeldOn(running.port()));
            std::this_thread::sleep_for(1ms);
        }
    });
    // One frame each per 20 ms at most: a talker that fell behind on a busy machine does not make
    // up for it in a burst, which its own media backlog would refuse as congested.
    for (int k = 0; k < framesEach; ++k) {
        std::this_thread::sleep_for(20ms);
        for (const auto& name : talkers) {
            clients[name]->wire->submit(pcmFrame(static_cast<std::uint8_t>(k)), true, [](std::exception_ptr error) {
                ADD_FAILURE() << "frame refused: " << rendered(error);
            });
        }
    }
    attacker.join();
    // While newcomers replace the oldest, a count from two looks apart misses the ones replaced in
    // between; on a busy machine the central may also still be taking the flood off its accept
    // queue. Once it has caught up, the places it holds stand still at the limit.
    eventually([&] { return mostHeld >= Central::admissionLimit - 1; });
    watching = false;
    monitor.join();
    mostHeld = std::max(mostHeld.load(), connectionsHeldOn(running.port()));
    EXPECT_EQ(opened, 1000);
    // A connection the kernel could not queue for the central has its opening retransmitted (a
    // second later, then two): on loopback nothing else loses one.
    EXPECT_EQ(retransmissionsOf(flood), 0u);
    // A newcomer's descriptor exists for a moment before the oldest waiting connection is closed.
    EXPECT_LE(mostHeld, Central::admissionLimit + 1);
    EXPECT_GE(mostHeld, Central::admissionLimit - 1) << "the flood never reached the limit";

    for (const auto& listener : talkers) {
        for (const auto& talker : talkers) {
            if (talker == listener) continue;
            EXPECT_TRUE(clients[listener]->waitFor(talker, framesEach)) << listener << " from " << talker;
            EXPECT_EQ(clients[listener]->from(talker), framesEach) << listener << " from " << talker;
        }
    }

    // The flood's connections leave; their places are free again as soon as the central has seen
    // them go.
    for (int fd : flood) ::close(fd);
    const auto& lateKey = running.accountOf("late").key;
    std::shared_ptr<Wire> late;
    ASSERT_TRUE(runUntil([&] {
        auto wire = connectAs(running.port(), "late", lateKey);
        try {
            wire->send(loginMessage("late", lateKey));
        } catch (const std::exception&) {
            return false;
        }
        auto welcome = next(*wire);
        if (!welcome.message || welcome.message->type != "welcome") return false;
        late = wire;
        return true;
    }, patience));
    late->send(hardeningCommand("ping", 9));
    auto pong = next(*late);
    ASSERT_TRUE(pong.message) << rendered(pong.failure);
    EXPECT_EQ(pong.message->online.value_or(std::vector<std::string>{}).size(), 5u);
}

// A listener that stops reading fills its own path only: once its media backlog is full its frames
// are dropped, every other listener gets every frame, and its control messages still pass.
TEST(CentralHardeningTest, ASlowListenerLosesOnlyItsOwnFrames) {
    RunningCentral running(channelA({"fast1", "fast2", "slow"}));
    std::vector<std::unique_ptr<Counter>> fast;
    for (const char* name : {"fast1", "fast2"}) {
        auto wire = logIn(running, name);
        join(*wire, false);
        fast.push_back(std::make_unique<Counter>(wire));
    }
    // The slow one reads nothing between its calls (no event loop drives its socket).
    const auto& slowAccount = running.accountOf("slow");
    RawPeer slow(running.port(), "slow", base64Decode(slowAccount.key).value());
    ASSERT_TRUE(slow.isEncrypted());
    // A small send buffer at the central's end, as over a slow link: the kernel then holds about a
    // hundred frames for this listener rather than megabytes.
    const auto centralEnd = descriptorsOf([&](const TcpSocket& s) {
        return s.localPort == running.port() && s.remotePort == slow.localPort();
    });
    ASSERT_EQ(centralEnd.size(), 1u);
    const int sendBuffer = 16 * 1024;
    ASSERT_EQ(::setsockopt(centralEnd[0], SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer), 0);
    slow.write(asText(encodeFrame(loginMessage("slow", slowAccount.key))));
    ASSERT_EQ(slow.readMessages(1).at(0).type, "welcome");
    slow.write(asText(encodeFrame(hardeningCommand("listen", 1))));
    ASSERT_EQ(slow.readMessages(1).at(0).type, "ack");

    // A generator on A, faster than real time but never more than a few frames ahead of the
    // listeners that read, however slow the machine.
    running.central.addAudioBridge("__io_gen", "group", "A", true, false, {});
    const std::string label = "I/O · A";
    constexpr int burst = 1500;
    constexpr int step = 5;  // well below the media backlog and a bridge's hand-over (8 frames)
    const Bytes frame(static_cast<std::size_t>(AudioFrame::bytes), 7);
    for (int k = 0; k < burst; k += step) {
        for (int i = 0; i < step; ++i) running.central.injectAudioBridge("__io_gen", frame);
        for (auto& listener : fast) ASSERT_TRUE(listener->waitFor(label, k + step)) << k;
    }
    for (auto& listener : fast) {
        EXPECT_TRUE(listener->waitFor(label, burst));
        EXPECT_EQ(listener->from(label), burst);
    }

    // Its ping is answered behind the audio it still has coming.
    slow.write(asText(encodeFrame(hardeningCommand("ping", 5))));
    std::this_thread::sleep_for(200ms);
    int heard = 0;
    bool answered = false;
    while (!answered) {
        auto got = slow.readMessages(1);
        ASSERT_EQ(got.size(), 1u) << "the slow session ended after " << heard << " frames";
        if (got[0].type == "audio") ++heard;
        else answered = got[0].type == "ack" && got[0].requestID == 5;
        ASSERT_TRUE(got[0].type == "audio" || answered) << got[0].type;
    }
    EXPECT_LT(heard, burst) << "the listener's buffers never filled";
    EXPECT_GE(heard, Wire::mediaBacklog);

    // Reading again, it hears everything new (a bridge hands over at most 8 frames at once).
    const int again = static_cast<int>(Central::bridgeBacklog);
    for (int k = 0; k < again; ++k) running.central.injectAudioBridge("__io_gen", frame);
    EXPECT_EQ(slow.readMessages(static_cast<std::size_t>(again)).size(), static_cast<std::size_t>(again));
    for (auto& listener : fast) EXPECT_TRUE(listener->waitFor(label, burst + again));
}

// Bytes a logged-in session may send that no client of ours would: each ends or refuses that
// session alone, the central keeps serving, and a talker elsewhere is still heard.
TEST(CentralHardeningTest, BadInputCostsOnlyTheSessionThatSendsIt) {
    RunningCentral running(channelA({"talker", "listener", "bad"}));
    auto talker = logIn(running, "talker");
    join(*talker, true);
    auto listenerWire = logIn(running, "listener");
    join(*listenerWire, false);
    Counter listener(listenerWire);
    const auto& badAccount = running.accountOf("bad");
    const Bytes badKey = base64Decode(badAccount.key).value();

    std::string manyLevels = R"({"type":"levels","requestID":5,"channelGains":{)";
    for (int i = 0; i < 129; ++i) manyLevels += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
    manyLevels += "}}";
    auto audioWith = [](std::optional<Bytes> pcm, std::optional<Bytes> opus) {
        Message audio("audio");
        audio.audio = std::move(pcm);
        audio.opus = std::move(opus);
        return asText(encodeFrame(audio));
    };

    enum class Outcome { ends, hangsUp, refused, dropped };
    struct Case {
        const char* name;
        bool opus;  // the session negotiates opus48
        std::string bytes;
        Outcome outcome;
    };
    const std::vector<Case> cases = {
        {"length 0", false, lengthPrefix(0), Outcome::ends},
        {"length 16385", false, lengthPrefix(largestFrame + 1) + std::string(largestFrame + 1, ' '), Outcome::ends},
        {"truncated frame, then the client leaves", false, lengthPrefix(40) + R"({"type":"ping")", Outcome::hangsUp},
        {"invalid JSON", false, framed(R"({"type":"ping",)"), Outcome::ends},
        {"JSON without a type", false, framed(R"({"requestID":1})"), Outcome::ends},
        {"unknown type", false, framed(R"({"type":"shutdown"})"), Outcome::ends},
        {"opus of 0 bytes", true, audioWith(std::nullopt, Bytes{}), Outcome::dropped},
        {"opus of 1276 bytes", true, audioWith(std::nullopt, Bytes(1276, 1)), Outcome::ends},
        {"audio of a wrong size", false, audioWith(Bytes(1919, 0), std::nullopt), Outcome::ends},
        {"levels with 129 entries", false, framed(manyLevels), Outcome::refused},
        {"levels with a gain beyond a double", false, framed(R"({"type":"levels","requestID":5,"channelGains":{"A":1e999}})"), Outcome::ends},
    };
    int heard = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.opus && !OpusFormat::available()) continue;
        const int sessionsBefore = running.log.count("bad desconectado.");
        RawPeer bad(running.port(), "bad", badKey);
        ASSERT_TRUE(bad.isEncrypted());
        auto login = loginMessage("bad", badAccount.key, 7,
                                  c.opus ? std::optional(std::vector<std::string>{"opus48"}) : std::nullopt);
        bad.write(asText(encodeFrame(login)));
        ASSERT_EQ(bad.readMessages(1).at(0).type, "welcome");
        ASSERT_TRUE(running.log.waitForCount("bad conectado.", sessionsBefore + 1));

        bad.write(c.bytes);
        switch (c.outcome) {
        case Outcome::ends: {
            auto got = bad.readMessages(2);  // the closing "error", then nothing
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].type, "error");
            break;
        }
        case Outcome::hangsUp:
            bad.hangUp();
            break;
        case Outcome::refused:
        case Outcome::dropped: {
            if (c.outcome == Outcome::refused) {
                auto refusal = bad.readMessages(1);
                ASSERT_EQ(refusal.size(), 1u);
                EXPECT_EQ(refusal[0].type, "commandError");
                EXPECT_EQ(refusal[0].error, "unauthorized");
            }
            bad.write(asText(encodeFrame(hardeningCommand("ping", 6))));
            auto answer = bad.readMessages(1);
            ASSERT_EQ(answer.size(), 1u);
            EXPECT_EQ(answer[0].type, "ack");
            EXPECT_EQ(answer[0].requestID, 6);
            bad.hangUp();
            break;
        }
        }
        EXPECT_TRUE(running.log.waitForCount("bad desconectado.", sessionsBefore + 1));

        talker->submit(pcmFrame(1), true, {});
        ++heard;
        EXPECT_TRUE(listener.waitFor("talker", heard));
    }
    EXPECT_TRUE(running.failures.all().empty());
    talker->send(hardeningCommand("ping", 7));
    auto pong = talker->receive();
    EXPECT_EQ(pong.type, "ack");
    EXPECT_EQ(pong.online, (std::vector<std::string>{"listener", "talker"}));
}

// ---- strangers that hold places, descriptors, bytes that do not decode, lost paths ----

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A connection to 127.0.0.1:port that does not wait for the handshake to finish.
int openQuickly(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    auto address = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The first bytes a client of ours sends: its TLS ClientHello, as a plain listener receives it.
std::string clientHello() {
    ensureApplication();
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) return {};
    auto wire = Wire::toCentral("127.0.0.1", server.serverPort(), keys({{"somebody", keyText(1)}}));
    wire->start();
    if (!server.waitForNewConnection(patienceMs)) return {};
    QTcpSocket* socket = server.nextPendingConnection();
    std::string hello;
    runUntil([&] {
        socket->waitForReadyRead(20);
        const QByteArray bytes = socket->readAll();
        hello.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        // A TLS record: type, version, then its length in two bytes.
        if (hello.size() < 5) return false;
        const std::size_t length = static_cast<std::size_t>(static_cast<std::uint8_t>(hello[3])) << 8 | static_cast<std::uint8_t>(hello[4]);
        return hello.size() >= 5 + length;
    }, patience);
    return hello;
}

// Holds `count` connections to a port from 127.0.0.1 and opens a new one as soon as one is
// closed. Each sends nothing, or dribbles `dribble` one byte per `pace`.
class Generator {
public:
    Generator(std::uint16_t port, int count, std::string dribble = {}, std::chrono::milliseconds pace = 50ms)
        : port(port), dribble(std::move(dribble)), pace(pace) {
        for (int i = 0; i < count; ++i) held.push_back(open());
        thread = std::thread([this] { run(); });
    }
    ~Generator() {
        running = false;
        thread.join();
        for (const auto& connection : held) ::close(connection.fd);
    }

    int reopened() const { return reopenings; }

private:
    struct Held {
        int fd = -1;
        std::size_t sent = 0;
        std::chrono::steady_clock::time_point nextByte;
    };

    Held open() const { return {openQuickly(port), 0, std::chrono::steady_clock::now() + pace}; }

    void run() {
        std::vector<pollfd> watched(held.size());
        while (running) {
            for (std::size_t i = 0; i < held.size(); ++i) watched[i] = {held[i].fd, POLLIN, 0};
            ::poll(watched.data(), watched.size(), 5);
            const auto now = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < held.size(); ++i) {
                auto& connection = held[i];
                bool closed = connection.fd < 0 || (watched[i].revents & (POLLHUP | POLLERR | POLLNVAL));
                if (!closed && (watched[i].revents & POLLIN)) {
                    char sink[512];
                    const auto got = ::recv(connection.fd, sink, sizeof sink, 0);
                    closed = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
                }
                if (!closed && connection.sent < dribble.size() && now >= connection.nextByte) {
                    if (::send(connection.fd, dribble.data() + connection.sent, 1, MSG_NOSIGNAL) == 1) ++connection.sent;
                    connection.nextByte = now + pace;
                }
                if (closed) {
                    if (connection.fd >= 0) ::close(connection.fd);
                    connection = open();
                    ++reopenings;
                }
            }
        }
    }

    const std::uint16_t port;
    const std::string dribble;
    const std::chrono::milliseconds pace;
    std::vector<Held> held;
    std::atomic<bool> running{true};
    std::atomic<int> reopenings{0};
    std::thread thread;
};

// The most connections the central held on a port while it watched, sampled on a thread of its own.
class HeldWatch {
public:
    explicit HeldWatch(std::uint16_t port) : thread([this, port] {
        while (watching) {
            const int held = connectionsHeldOn(port);
            if (held > most) most = held;
            std::this_thread::sleep_for(2ms);
        }
    }) {}
    ~HeldWatch() { stop(); }
    int stop() {
        watching = false;
        if (thread.joinable()) thread.join();
        return most;
    }

private:
    std::atomic<bool> watching{true};
    std::atomic<int> most{0};
    std::thread thread;
};

// Logs in the way a user's client does, trying again when refused; the session, or nothing when
// that took longer than `limit`.
std::shared_ptr<Wire> loginWithin(RunningCentral& running, const std::string& user, std::chrono::milliseconds limit) {
    const auto began = std::chrono::steady_clock::now();
    const auto& key = running.accountOf(user).key;
    while (std::chrono::steady_clock::now() - began < limit) {
        auto wire = connectAs(running.port(), user, key);
        try {
            wire->send(loginMessage(user, key));
        } catch (const std::exception&) {
            continue;  // its place was taken before it could log in
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - (std::chrono::steady_clock::now() - began));
        auto welcome = next(*wire, std::max(left, 1ms));
        if (welcome.message && welcome.message->type == "welcome" && std::chrono::steady_clock::now() - began <= limit) return wire;
    }
    return nullptr;
}

}  // namespace

// Strangers holding every place, silent or sending a real handshake slowly, and reopening each
// connection the moment it is closed, never keep a user out: the user is let in before any
// stranger's login time could have run out, so room was made for them rather than freed by a
// timer, however slow the machine. The strangers' login time is set longer than the test's
// patience for that: a busy machine may take seconds over a login, but no stranger's place is
// ever freed by its timer while the user waits.
TEST(CentralHardeningTest, StrangersHoldingEveryPlaceNeverKeepAUserOut) {
    constexpr std::chrono::milliseconds loginLimit = patience;
    constexpr std::chrono::milliseconds strangersLoginTimeout = 2 * loginLimit;
    const std::string hello = clientHello();
    ASSERT_GT(hello.size(), 40u);
    struct Case {
        const char* name;
        std::string dribble;
    };
    for (const auto& c : {Case{"silent connections", {}}, Case{"handshakes one byte at a time", hello}}) {
        SCOPED_TRACE(c.name);
        RunningCentral running(channelA({"user", "other"}));
        running.central.useLoginTimeout(strangersLoginTimeout);
        auto other = logIn(running, "other");
        HeldWatch watch(running.port());
        {
            Generator generator(running.port(), Central::admissionLimit + 20, c.dribble);
            // Every place taken: the central holds 80, or (as it closes a stranger's connection long
            // before its login timer only to make room) the strangers' churn is under way.
            ASSERT_TRUE(runUntil([&] {
                return generator.reopened() >= Central::admissionLimit || connectionsHeldOn(running.port()) >= Central::admissionLimit;
            }, patience));
            for (int attempt = 1; attempt <= 3; ++attempt) {
                auto session = loginWithin(running, "user", loginLimit);
                ASSERT_TRUE(session) << "attempt " << attempt;
                session->close();
                ASSERT_TRUE(running.log.waitForCount("user desconectado.", attempt));
            }
        }
        // A newcomer's descriptor exists for a moment before the connection it replaces is closed.
        EXPECT_LE(watch.stop(), Central::admissionLimit + 1);
        other->send(hardeningCommand("ping", 3));
        auto pong = next(*other);
        ASSERT_TRUE(pong.message) << rendered(pong.failure);
        EXPECT_EQ(pong.message->type, "ack");
    }
}

// A central in a process of its own with only 256 descriptors: a flood of connections to the
// login-info service that are never read nor closed, then to the main port, costs it nothing but
// those connections.
TEST(CentralHardeningTest, ACentralAtItsOpenFileLimitKeepsServing) {
    ensureApplication();
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    CentralConfiguration configuration = channelA({"a", "b"});
    configuration.name = "Limite";
    configuration.port = freeCentralPort();
    configuration.passwordSalt = PasswordLogin::salt();
    const std::string path = directory.filePath("central.json").toStdString();
    saveConfiguration(configuration, path);

    // The hard limit too: the central raises its soft limit to it.
    ChildProcess fixture("prlimit", {"--nofile=256:256", "--", CENTRAL_FIXTURE, path});
    ASSERT_TRUE(fixture.started()) << fixture.error();
    auto outputHas = [&](const std::string& text) {
        fixture.readSome(20ms);
        return fixture.output().find(text) != std::string::npos;
    };
    ASSERT_TRUE(runUntil([&] { return outputHas("ready " + std::to_string(configuration.port) + "\n"); }, patience))
        << fixture.output();

    auto logInTo = [&](const std::string& user) -> std::shared_ptr<Wire> {
        const auto& key = configuration.accounts[user == "a" ? 0 : 1].key;
        auto wire = connectAs(configuration.port, user, key);
        try {
            wire->send(loginMessage(user, key));
        } catch (const std::exception&) {
            return nullptr;
        }
        auto welcome = next(*wire);
        return welcome.message && welcome.message->type == "welcome" ? wire : nullptr;
    };
    auto session = logInTo("a");
    ASSERT_TRUE(session);

    std::vector<int> flood;
    for (int i = 0; i < 600; ++i) flood.push_back(openQuickly(static_cast<std::uint16_t>(configuration.port + 2)));
    std::this_thread::sleep_for(500ms);
    for (int i = 0; i < 200; ++i) flood.push_back(openQuickly(configuration.port));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(std::all_of(flood.begin(), flood.end(), [](int fd) { return fd >= 0; }));

    // The session is served throughout, and the process neither stopped nor aborted.
    for (std::uint64_t i = 1; i <= 3; ++i) {
        session->send(hardeningCommand("ping", i));
        auto pong = next(*session, patience);
        ASSERT_TRUE(pong.message) << rendered(pong.failure) << fixture.output();
        EXPECT_EQ(pong.message->type, "ack");
        std::this_thread::sleep_for(200ms);
    }
    fixture.readSome(0ms);
    EXPECT_TRUE(fixture.running()) << fixture.output();

    for (int fd : flood) ::close(fd);
    std::shared_ptr<Wire> late;
    ASSERT_TRUE(runUntil([&] { return (late = logInTo("b")) != nullptr; }, patience)) << fixture.output();
    EXPECT_TRUE(PasswordLogin::localInfo("127.0.0.1", static_cast<std::uint16_t>(configuration.port + 2)).get().name == "Limite");

    fixture.signal(SIGTERM);
    ASSERT_TRUE(fixture.waitForExit(patience));
    EXPECT_TRUE(fixture.exitedNormally()) << fixture.output();
    EXPECT_EQ(fixture.exitCode(), 0) << fixture.output();
    EXPECT_EQ(fixture.output().find("failure:"), std::string::npos) << fixture.output();
}

// A frame that does not decode, as a first message or within a session, gets one closing "error"
// that names the failure without a byte of the peer's, is itself valid UTF-8, and the connection
// ends. The log line quotes nothing of the peer's either.
TEST(CentralHardeningTest, AFrameThatDoesNotDecodeGetsOneCleanError) {
    RunningCentral running(channelA({"bad"}));
    const auto& badAccount = running.accountOf("bad");
    const Bytes badKey = base64Decode(badAccount.key).value();
    const std::string marker = "segredo";  // in every frame: none of it may come back
    struct Case {
        const char* name;
        std::string json;
    };
    const std::vector<Case> cases = {
        {"not JSON", marker + " \xff\xfe not json"},
        {"invalid UTF-8 in a string", R"({"type":"ping","user":")" + marker + "\xff\xfe\xfd" + R"("})"},
        {"an overlong UTF-8 sequence", R"({"type":"ping","user":")" + marker + "\xc0\xaf\xe0\x80\xaf" + R"("})"},
        {"a truncated string", R"({"type":"ping","user":")" + marker + "\xe2\x82"},
    };
    int sessions = 0;
    for (const auto& c : cases) {
        for (const bool loggedIn : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (loggedIn ? ", in a session" : ", as the first message"));
            RawPeer bad(running.port(), "bad", badKey);
            ASSERT_TRUE(bad.isEncrypted());
            if (loggedIn) {
                bad.write(asText(encodeFrame(loginMessage("bad", badAccount.key))));
                ASSERT_EQ(bad.readMessages(1).at(0).type, "welcome");
                ASSERT_TRUE(running.log.waitForCount("bad conectado.", ++sessions));
            }
            bad.write(framed(c.json));
            const auto frames = bad.readFrames(2);  // the closing "error", then the end
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_TRUE(isValidUtf8(frames[0]));
            EXPECT_EQ(frames[0].find(marker), std::string::npos) << frames[0];
            EXPECT_LT(frames[0].size(), 200u);
            const Message closing = decodeMessage(frames[0]);
            EXPECT_EQ(closing.type, "error");
            EXPECT_EQ(closing.error, "malformedMessage");
        }
    }
    EXPECT_TRUE(running.log.waitForCount("bad desconectado.", sessions));
    for (const auto& line : running.log.all()) {
        EXPECT_TRUE(isValidUtf8(line)) << line;
        EXPECT_EQ(line.find(marker), std::string::npos) << line;
    }
}

// Ids of the bridges' prefix are refused like those of the password-login prefix.
TEST(CentralHardeningTest, ValidationRefusesBridgeIds) {
    for (const char* id : {"__io_", "__io_a", "__io_x"}) {
        SCOPED_TRACE(id);
        CentralConfiguration configuration = channelA({"a"});
        configuration.accounts.push_back(account(id, {{"A", both}}));
        try {
            configuration.validate();
            ADD_FAILURE() << "accepted";
        } catch (const NetworkFailure& failure) {
            EXPECT_EQ(failure.error, VeltranoError::invalidConfiguration);
        }
    }
    CentralConfiguration near = channelA({"a", "_io_a", "io_a", "x__io_"});
    EXPECT_NO_THROW(near.validate());
}

// A live change of one user's key swaps the keys new connections meet on the same listening
// socket: a connection in the middle of its handshake goes on and logs in, and the changed user
// gets in with the new key only.
TEST(CentralHardeningTest, ALiveKeyChangeKeepsTheListenerAndAConnectionMidHandshake) {
    RunningCentral running(channelA({"a", "b"}));
    auto listening = [&] {
        return descriptorsOf([&](const TcpSocket& s) { return s.localPort == running.port() && s.listening; });
    };
    const auto listenerBefore = listening();
    ASSERT_EQ(listenerBefore.size(), 1u);
    struct stat before{};
    ASSERT_EQ(::fstat(listenerBefore[0], &before), 0);

    auto changed = running.configuration;
    const std::string oldKey = running.accountOf("b").key;
    changed.accounts[1].key = keyText(0x5b);
    const auto& aAccount = running.accountOf("a");
    RawPeer midway(running.port(), "a", base64Decode(aAccount.key).value(), QSsl::TlsV1_2, [&] {
        running.central.reconfigure(changed);
    });
    running.configuration = changed;
    ASSERT_TRUE(midway.isEncrypted());
    midway.write(asText(encodeFrame(loginMessage("a", aAccount.key))));
    EXPECT_EQ(midway.readMessages(1).at(0).type, "welcome");

    const auto listenerAfter = listening();
    ASSERT_EQ(listenerAfter.size(), 1u);
    struct stat after{};
    ASSERT_EQ(::fstat(listenerAfter[0], &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << "the listening socket was replaced";

    logIn(running, "b");
    auto stale = connectAs(running.port(), "b", oldKey);
    stale->submit(loginMessage("b", oldKey), false, {});
    EXPECT_TRUE(next(*stale).failure);
}

// ---- paths that die or stall, in a network namespace of the test's own ----

namespace {

constexpr const char* insideVariable = "VELTRANO_TEST_IN_OWN_NETWORK";

bool insideOwnNetwork() { return qEnvironmentVariableIsSet(insideVariable); }

QString tool(const char* name) {
    QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (found.isEmpty()) found = QStandardPaths::findExecutable(QString::fromLatin1(name), {"/usr/sbin", "/sbin"});
    return found;
}

// Runs the current test again in a network namespace of its own, where only loopback exists and
// its rules touch nothing outside. Missing tools fail the test: it is never skipped.
void runInOwnNetwork() {
    ensureApplication();
    for (const char* name : {"unshare", "ip", "iptables"}) {
        ASSERT_FALSE(tool(name).isEmpty()) << name << " is missing (scripts/setup.sh installs it)";
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::vector<std::string> arguments = {"--net"};
    if (::geteuid() != 0) arguments.push_back("--map-root-user");
    arguments.push_back("--");
    arguments.push_back(QCoreApplication::applicationFilePath().toStdString());
    arguments.push_back(std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name());
    ChildProcess child(tool("unshare").toStdString(), arguments, {.environment = {std::string(insideVariable) + "=1"}});
    ASSERT_TRUE(child.started()) << child.error();
    ASSERT_TRUE(child.waitForExit(3 * patience)) << "still running after " << (3 * patience).count() << " s";
    const std::string& output = child.output();
    EXPECT_TRUE(child.exitedNormally()) << output;
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

int run(const QString& program, const QStringList& arguments) {
    std::vector<std::string> list;
    for (const auto& argument : arguments) list.push_back(argument.toStdString());
    ChildProcess process(program.toStdString(), list);
    if (!process.started() || !process.waitForExit(patience) || !process.exitedNormally()) return -1;
    if (process.exitCode() != 0) std::printf("%s", process.output().c_str());
    return process.exitCode();
}

// Every packet of one local port's connections vanishes, both ways, or flows again.
void blackHole(std::uint16_t port, bool on) {
    for (const char* side : {"--sport", "--dport"}) {
        ASSERT_EQ(run(tool("iptables"), {"-w", on ? "-I" : "-D", "INPUT", "-p", "tcp", side, QString::number(port), "-j", "DROP"}), 0);
    }
}

// The ports of the clients connected to the central.
std::set<std::uint16_t> clientPorts(std::uint16_t port) {
    std::set<std::uint16_t> ports;
    descriptorsOf([&](const TcpSocket& s) {
        if (s.localPort == port && !s.listening) ports.insert(s.remotePort);
        return false;
    });
    return ports;
}

// The one client port in `after` that was not in `before`.
std::uint16_t newPort(const std::set<std::uint16_t>& before, const std::set<std::uint16_t>& after) {
    std::vector<std::uint16_t> fresh;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(fresh));
    return fresh.size() == 1 ? fresh[0] : 0;
}

// A talker at the capture's pace on a thread of its own; counts the frames its Wire admitted.
class Voice {
public:
    explicit Voice(std::shared_ptr<Wire> wire) : wire(std::move(wire)), thread([this] {
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; talking; ++k) {
            std::this_thread::sleep_until(start + k * 20ms);
            try {
                this->wire->sendMedia(pcmFrame(static_cast<std::uint8_t>(k)));
                ++admitted;
            } catch (const std::exception&) {
                // refused as congested: a capture drops that frame
            }
        }
    }) {}
    ~Voice() { stop(); }
    void stop() {
        talking = false;
        if (thread.joinable()) thread.join();
    }

    std::atomic<int> admitted{0};

private:
    std::shared_ptr<Wire> wire;
    std::atomic<bool> talking{true};
    std::thread thread;
};

}  // namespace

// A listener's path dies while audio is queued for it: the central ends its session well before
// the kernel would give up on its own, and the user logs in again once the path is back.
TEST(CentralHardeningTest, AListenerWhosePathDiesIsClosedAndLogsInAgain) {
    if (!insideOwnNetwork()) return runInOwnNetwork();
    ASSERT_EQ(run(tool("ip"), {"link", "set", "lo", "up"}), 0);
    RunningCentral running(channelA({"talker", "listener"}));
    auto talker = logIn(running, "talker");
    join(*talker, true);
    const auto before = clientPorts(running.port());
    auto listenerWire = logIn(running, "listener");
    join(*listenerWire, false);
    const std::uint16_t listenerPort = newPort(before, clientPorts(running.port()));
    ASSERT_NE(listenerPort, 0);
    Counter heard(listenerWire);
    Voice voice(talker);
    ASSERT_TRUE(heard.waitFor("talker", 25));

    blackHole(listenerPort, true);
    const auto died = std::chrono::steady_clock::now();
    // The kernel alone would retransmit for a quarter of an hour; the connection's own limit is
    // far shorter, and the patience covers a busy machine on top of it.
    constexpr auto closeLimit = std::chrono::duration_cast<std::chrono::seconds>(userTimeout + patience);
    const bool closed = running.log.waitFor("listener desconectado.", closeLimit);
    const auto took = std::chrono::steady_clock::now() - died;
    blackHole(listenerPort, false);
    ASSERT_TRUE(closed) << "still connected " << closeLimit.count() << " s after its path died";
    std::printf("closed %lld s after the path died\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(took).count()));

    auto again = logIn(running, "listener");
    join(*again, false);
    Counter heardAgain(again);
    EXPECT_TRUE(heardAgain.waitFor("talker", 25));
}

// A talker's path stalls for 5 s: its session stays, and what its listener hears once the path is
// back holds no more than a second of audio from the stall.
TEST(CentralHardeningTest, ATalkerWhosePathStallsKeepsItsSessionWithoutAFloodOfStaleAudio) {
    if (!insideOwnNetwork()) return runInOwnNetwork();
    ASSERT_EQ(run(tool("ip"), {"link", "set", "lo", "up"}), 0);
    RunningCentral running(channelA({"talker", "listener"}));
    auto listenerWire = logIn(running, "listener");
    join(*listenerWire, false);
    Counter heard(listenerWire);
    const auto before = clientPorts(running.port());
    auto talker = logIn(running, "talker");
    join(*talker, true);
    const std::uint16_t talkerPort = newPort(before, clientPorts(running.port()));
    ASSERT_NE(talkerPort, 0);

    Voice voice(talker);
    ASSERT_TRUE(heard.waitFor("talker", 50));
    blackHole(talkerPort, true);
    std::this_thread::sleep_for(5s);
    const int heardAtReturn = heard.from("talker");
    const int admittedAtReturn = voice.admitted;
    blackHole(talkerPort, false);
    // The kernel's next retransmission may be seconds away: the talker goes on until its path has
    // carried a second and more of fresh audio.
    EXPECT_TRUE(eventually([&] { return voice.admitted - admittedAtReturn > 100 && heard.from("talker") - heardAtReturn > 50; }))
        << "the talker was not heard again";
    voice.stop();
    const int admittedAfter = voice.admitted - admittedAtReturn;
    // Everything sent has arrived once the count stops growing.
    int last = -1;
    while (heard.from("talker") != last) {
        last = heard.from("talker");
        std::this_thread::sleep_for(500ms);
    }
    const int stale = heard.from("talker") - heardAtReturn - admittedAfter;
    std::printf("after the stall: heard %d, sent %d since the path came back\n", heard.from("talker") - heardAtReturn,
                admittedAfter);
    EXPECT_LE(stale, 50) << "frames from the stall heard afterwards";
    EXPECT_GT(admittedAfter, 50) << "the talker was not heard again";

    EXPECT_FALSE(running.log.contains("talker desconectado."));
    talker->send(hardeningCommand("ping", 9));
    auto pong = next(*talker);
    ASSERT_TRUE(pong.message) << rendered(pong.failure);
    EXPECT_EQ(pong.message->type, "ack");
}

// Audio has a budget of its own in a session's window: a burst beyond it is dropped, logged once,
// and neither ends the session nor uses up the budget of its other messages.
TEST(CentralHardeningTest, SurplusAudioIsDroppedAndTheSessionGoesOn) {
    // A bridge's output hears on the central's own thread: it counts exactly what is forwarded,
    // where a listener's path might drop frames of its own. The central's clock stands still while
    // the test says so: a busy machine may take longer than a window to hand over the burst, which
    // would then be spread over windows that each let it pass. (Both declared before the central,
    // which calls into them.)
    std::atomic<int> heard{0};
    std::atomic<std::int64_t> elapsedMilliseconds{0};
    const auto origin = std::chrono::steady_clock::now();
    RunningCentral running(channelA({"talker"}));
    running.central.useClock([&] { return origin + std::chrono::milliseconds(elapsedMilliseconds.load()); });
    running.central.addAudioBridge("__io_out", "group", "A", false, true, [&](const Bytes&, const std::string&) { ++heard; });
    auto talker = logIn(running, "talker");
    join(*talker, true);

    // A fresh window, which the whole burst falls in: 450 frames at once (in the control class,
    // which a client's own gate would not allow; with what follows they stay within its 512 frames
    // in flight), of which the budget lets 200 pass. Then 50 other messages, on a budget of their own.
    elapsedMilliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(Central::rateWindow).count();
    constexpr int burst = 450;
    constexpr std::uint64_t others = 50;
    for (int k = 0; k < burst; ++k) talker->submit(pcmFrame(static_cast<std::uint8_t>(k)), false, {});
    for (std::uint64_t i = 1; i <= others; ++i) talker->submit(hardeningCommand("stop", i), false, {});
    for (std::uint64_t i = 1; i <= others; ++i) {
        auto ack = next(*talker);
        ASSERT_TRUE(ack.message) << i << ": " << rendered(ack.failure);
        ASSERT_EQ(ack.message->type, "ack");
    }
    // The "ack"s came after every frame before them was handled.
    EXPECT_EQ(heard, Central::messagesPerWindow);
    EXPECT_EQ(running.log.count("Áudio excedente de talker descartado."), 1);
    EXPECT_FALSE(running.log.contains("talker desconectado."));
}
