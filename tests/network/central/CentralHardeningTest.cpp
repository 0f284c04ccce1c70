// The central under abuse: a flood of connections, a listener that stops reading, and bytes no
// client of ours would send. Each must cost only the connection that does it.

#include "network/central/CentralHarness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "core/AudioFrame.h"
#include "core/OpusCodec.h"
#include "protocol/Frame.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

CentralConfiguration channelA(const std::vector<std::string>& names) {
    CentralConfiguration configuration;
    configuration.groupNames = std::vector<std::string>{"A"};
    for (const auto& name : names) configuration.accounts.push_back(account(name, {{"A", both}}));
    return configuration;
}

Message command(const std::string& type, std::int64_t id) {
    Message message(type);
    message.requestID = id;
    if (type == "listen" || type == "talk") message.groups = std::vector<std::string>{"A"};
    return message;
}

// Listens to A (and talks there when asked); the answers come before any audio.
void join(Wire& wire, bool talk) {
    wire.send(command("listen", 1));
    ASSERT_EQ(wire.receive().type, "ack");
    if (!talk) return;
    wire.send(command("talk", 2));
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

    bool waitFor(const std::string& talker, int count, std::chrono::milliseconds limit = 10s) {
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

// The kernel's TCP sockets by inode.
std::unordered_map<std::string, TcpSocket> tcpSockets() {
    std::unordered_map<std::string, TcpSocket> sockets;
    auto portOf = [](const std::string& address) {
        const auto colon = address.rfind(':');
        return static_cast<std::uint16_t>(colon == std::string::npos ? 0 : std::stoul(address.substr(colon + 1), nullptr, 16));
    };
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream file(table);
        std::string line;
        std::getline(file, line);
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            sockets[inode] = TcpSocket{portOf(local), portOf(remote), state == "0A"};
        }
    }
    return sockets;
}

// The descriptors of this process that are TCP sockets matching `wanted`.
std::vector<int> descriptorsOf(const std::function<bool(const TcpSocket&)>& wanted) {
    const auto sockets = tcpSockets();
    std::vector<int> found;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (auto* entry = ::readdir(fds)) {
            char target[64] = {};
            const std::string path = std::string("/proc/self/fd/") + entry->d_name;
            if (::readlink(path.c_str(), target, sizeof target - 1) <= 0) continue;
            const std::string link(target);
            if (!link.starts_with("socket:[")) continue;
            auto socket = sockets.find(link.substr(8, link.size() - 9));
            if (socket != sockets.end() && wanted(socket->second)) found.push_back(std::atoi(entry->d_name));
        }
        ::closedir(fds);
    }
    return found;
}

// The connections the central holds on its port, listener excluded (a connection still waiting in
// the kernel's accept queue has no descriptor yet and is not one of them).
int connectionsHeldOn(std::uint16_t port) {
    return static_cast<int>(descriptorsOf([port](const TcpSocket& s) { return s.localPort == port && !s.listening; }).size());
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
    std::chrono::steady_clock::duration slowestConnect{};
    std::thread attacker([&] {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(running.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < 1000; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (fd < 0) break;
            const auto began = std::chrono::steady_clock::now();
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) ++opened;
            slowestConnect = std::max(slowestConnect, std::chrono::steady_clock::now() - began);
            flood.push_back(fd);
        }
    });

    constexpr int framesEach = 100;  // 2 s of talk, through the whole flood
    int mostHeld = 0;
    std::thread monitor([&] {
        while (watching) {
            mostHeld = std::max(mostHeld, connectionsHeldOn(running.port()));
            std::this_thread::sleep_for(1ms);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < framesEach; ++k) {
        std::this_thread::sleep_until(start + k * 20ms);
        for (const auto& name : talkers) {
            clients[name]->wire->submit(pcmFrame(static_cast<std::uint8_t>(k)), true, [](std::exception_ptr error) {
                ADD_FAILURE() << "frame refused: " << rendered(error);
            });
        }
    }
    attacker.join();
    watching = false;
    monitor.join();
    mostHeld = std::max(mostHeld, connectionsHeldOn(running.port()));
    EXPECT_EQ(opened, 1000);
    // A connection the kernel could not queue for the central would be retried after a second.
    EXPECT_LT(slowestConnect, 900ms);
    EXPECT_LE(mostHeld, Central::admissionLimit);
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
        auto welcome = next(*wire, 2s);
        if (!welcome.message || welcome.message->type != "welcome") return false;
        late = wire;
        return true;
    }, 10s));
    late->send(command("ping", 9));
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
    slow.write(asText(encodeFrame(command("listen", 1))));
    ASSERT_EQ(slow.readMessages(1).at(0).type, "ack");

    // A generator on A, faster than real time but never more than a few frames ahead of the
    // listeners that read, however slow the machine.
    running.central.addAudioBridge("__io_gen", "group", "A", true, false, {});
    const std::string label = "I/O · A";
    constexpr int burst = 1500;
    constexpr int step = 10;  // well below the media backlog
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
    slow.write(asText(encodeFrame(command("ping", 5))));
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

    // Reading again, it hears everything new.
    for (int k = 0; k < 10; ++k) running.central.injectAudioBridge("__io_gen", frame);
    EXPECT_EQ(slow.readMessages(10).size(), 10u);
    for (auto& listener : fast) EXPECT_TRUE(listener->waitFor(label, burst + 10));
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
            bad.write(asText(encodeFrame(command("ping", 6))));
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
    talker->send(command("ping", 7));
    auto pong = talker->receive();
    EXPECT_EQ(pong.type, "ack");
    EXPECT_EQ(pong.online, (std::vector<std::string>{"listener", "talker"}));
}
