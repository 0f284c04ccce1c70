// The tally reader against stand-in mixers on 127.0.0.1.

#include "studio/TallyReader.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QThread>
#include <QUdpSocket>

#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <iostream>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "network/EventLoopWait.h"
#include "network/HeldPorts.h"
#include "network/studio/TallyFakes.h"

using namespace veltrano;
using namespace veltrano::testing;
using namespace std::chrono_literals;

namespace {

// What a reader reported, in order, from its thread.
class Recorder {
public:
    TallyReader::OnChange change() {
        return [this](const TallyMap& map) {
            std::lock_guard guard(lock_);
            maps_.push_back(map);
            noteThread();
        };
    }
    TallyReader::OnStatus status() {
        return [this](const std::string& text) {
            std::lock_guard guard(lock_);
            statuses_.push_back(text);
            noteThread();
        };
    }
    std::vector<TallyMap> maps() const {
        std::lock_guard guard(lock_);
        return maps_;
    }
    std::vector<std::string> statuses() const {
        std::lock_guard guard(lock_);
        return statuses_;
    }
    void clear() {
        std::lock_guard guard(lock_);
        maps_.clear();
        statuses_.clear();
    }
    bool offThread() const { return offThread_; }
    int count(const std::string& status) const {
        auto all = statuses();
        return static_cast<int>(std::count(all.begin(), all.end(), status));
    }
    bool waitForStatus(const std::string& status, int times = 1, std::chrono::milliseconds limit = patience) const {
        return runUntil([&] { return count(status) >= times; }, limit);
    }
    bool waitForMap(const TallyMap& map, std::chrono::milliseconds limit = patience) const {
        return runUntil([&] {
            auto all = maps();
            return !all.empty() && all.back() == map;
        }, limit);
    }
    std::string dump() const {
        std::string text;
        for (const auto& status : statuses()) text += status + " | ";
        return text;
    }

private:
    void noteThread() {
        if (QThread::currentThread()->objectName() != "veltrano.tally") offThread_ = true;
    }
    mutable std::mutex lock_;
    std::vector<TallyMap> maps_;
    std::vector<std::string> statuses_;
    std::atomic<bool> offThread_ = false;
};

// A clock that moves only when the test says so, with quick ticks so that a tick follows each move.
struct ManualClock {
    std::atomic<std::int64_t> offsetMs{0};
    const std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();
    TallyClock clock(std::chrono::milliseconds tick, std::chrono::milliseconds retry) {
        TallyClock made;
        made.now = [this] { return base + std::chrono::milliseconds(offsetMs.load()); };
        made.watchdogInterval = tick;
        made.retryDelay = retry;
        return made;
    }
};

// Real time with quick ticks (100 ms) and retries (after 300 ms); silence is still 6 s, so a loaded
// machine does not make a mixer look silent.
TallyClock quickClock() {
    TallyClock clock;
    clock.watchdogInterval = 100ms;
    clock.retryDelay = 300ms;
    return clock;
}

Bytes concatBytes(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TallySettings settingsFor(TallySettings::Kind kind, std::uint16_t port, std::string address = "127.0.0.1") {
    TallySettings settings;
    settings.kind = kind;
    settings.address = std::move(address);
    settings.port = port;
    return settings;
}

// A started TSL reader listening on a port of its own, and that port: a port another test took
// before the reader could listen on it is replaced by a fresh one, and the recorder forgets what the
// reader that found it taken said.
std::unique_ptr<TallyReader> listeningTslReader(Recorder& recorder, std::uint16_t& port, TallyReader::OnChange onChange = nullptr) {
    std::unique_ptr<TallyReader> reader;
    port = bindFreshPort([&](std::uint16_t candidate) {
        reader = std::make_unique<TallyReader>(settingsFor(TallySettings::Kind::tsl, candidate, ""),
                                               onChange ? onChange : recorder.change(), recorder.status());
        reader->start();
        runUntil([&] { return !recorder.statuses().empty(); }, patience);
        if (recorder.count("Aguardando o mixer TSL na porta " + std::to_string(candidate) + ".") == 1) return true;
        reader.reset();
        recorder.clear();
        return false;
    });
    return reader;
}

const std::string retryNotice = " Nova tentativa em 3 s.";

}  // namespace

TEST(TallyReaderTest, AtemHandshakeAcknowledgementsAndMaps) {
    FakeAtem atem(0, 0x1234);
    atem.setTally("0121");
    Recorder recorder;
    TallyReader reader(settingsFor(TallySettings::Kind::atem, atem.port()), recorder.change(), recorder.status(), quickClock());
    reader.start();

    ASSERT_TRUE(recorder.waitForMap(mapOf("0121"))) << recorder.dump();
    const auto hello = atem.received().front();
    ASSERT_EQ(hello.size(), 20u);
    const int session = (hello[2] << 8) | hello[3];
    EXPECT_GE(session, 256);
    EXPECT_LE(session, 32767);
    EXPECT_EQ(hello, TallyParsing::atemHello(static_cast<std::uint16_t>(session)));
    // The hello answer is acknowledged with id 0 in the mixer's own session, then the state dump
    // (packet 1, which asked for it).
    ASSERT_TRUE(runUntil([&] { return atem.acks().size() >= 2; }, patience));
    EXPECT_EQ(atem.acks()[0], 0);
    EXPECT_EQ(atem.acks()[1], 1);
    EXPECT_EQ(atem.received()[1], TallyParsing::atemAck(0x1234, 0));
    EXPECT_EQ(recorder.statuses(), (std::vector<std::string>{"Conectando ao ATEM…", "ATEM conectado."}));

    atem.setTally("2");
    ASSERT_TRUE(recorder.waitForMap(mapOf("2")));
    EXPECT_TRUE(runUntil([&] { return atem.acks().size() >= 3 && atem.acks()[2] == 2; }, patience));
    // Keep-alives are acknowledged and change nothing.
    ASSERT_TRUE(runUntil([&] { return atem.acks().size() >= 5; }, patience));
    EXPECT_EQ(recorder.maps().size(), 2u);
    EXPECT_EQ(recorder.count("ATEM conectado."), 1);
    EXPECT_FALSE(recorder.offThread());
}

// The mixer's side played by hand, datagram by datagram.
TEST(TallyReaderTest, AtemSessionStepByStep) {
    QUdpSocket mixer;
    ASSERT_TRUE(mixer.bind(QHostAddress::LocalHost, 0));
    Recorder recorder;
    TallyReader reader(settingsFor(TallySettings::Kind::atem, mixer.localPort()), recorder.change(), recorder.status(),
                       quickClock());
    reader.start();
    QHostAddress peer;
    quint16 peerPort = 0;
    auto next = [&]() -> Bytes {
        if (!runUntil([&] { return mixer.hasPendingDatagrams(); }, patience)) return {};
        const auto datagram = mixer.receiveDatagram();
        peer = datagram.senderAddress();
        peerPort = static_cast<quint16>(datagram.senderPort());
        const auto data = datagram.data();
        return Bytes(data.begin(), data.end());
    };
    auto send = [&](const Bytes& bytes) {
        mixer.writeDatagram(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()), peer, peerPort);
    };

    const Bytes hello = next();
    ASSERT_EQ(hello.size(), 20u);
    EXPECT_EQ(hello, TallyParsing::atemHello(static_cast<std::uint16_t>((hello[2] << 8) | hello[3])));

    send(atemPacketBytes(0x10, 0x1234, 0, Bytes{0x02, 0, 0, 0x04, 0, 0, 0, 0}));
    EXPECT_EQ(next(), (Bytes{0x80, 0x0C, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0}));
    runUntil([] { return false; }, 100ms);
    EXPECT_EQ(recorder.statuses(), std::vector<std::string>{"Conectando ao ATEM…"});

    // Not enough bytes for its own length, and shorter than a header: no acknowledgement, no effect.
    Bytes truncated = atemPacketBytes(0x08, 0x1234, 4, Bytes(188, 0));
    truncated.resize(150);
    send(truncated);
    send(Bytes{0x08, 0x0B, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 4});
    // Two "TlIn" in one packet: both published in order, the second one remains.
    const Bytes payload = concatBytes({atemCommandBytes("_ver", Bytes{0, 2, 0, 30}), atemCommandBytes("TlIn", atemTallyBody("12")),
                                       atemCommandBytes("TlIn", atemTallyBody("021"))});
    send(atemPacketBytes(0x08, 0x1234, 5, payload));
    EXPECT_EQ(next(), (Bytes{0x80, 0x0C, 0x12, 0x34, 0x00, 0x05, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(recorder.waitForMap(mapOf("021")));
    EXPECT_EQ(recorder.maps(), (std::vector<TallyMap>{mapOf("12"), mapOf("021")}));
    EXPECT_EQ(recorder.statuses(), (std::vector<std::string>{"Conectando ao ATEM…", "ATEM conectado."}));

    // A packet that asks for nothing is not acknowledged: the next datagram from the reader is the
    // acknowledgement of the packet after it. "ATEM conectado." comes once only.
    send(atemPacketBytes(0x00, 0x1234, 6, atemCommandBytes("TlIn", atemTallyBody("1"))));
    ASSERT_TRUE(recorder.waitForMap(mapOf("1")));
    send(atemPacketBytes(0x08, 0x1234, 7, atemCommandBytes("TlIn", atemTallyBody("2"))));
    EXPECT_EQ(next(), (Bytes{0x80, 0x0C, 0x12, 0x34, 0x00, 0x07, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(recorder.waitForMap(mapOf("2")));
    EXPECT_EQ(recorder.count("ATEM conectado."), 1);
}

TEST(TallyReaderTest, AtemRestartIsFoundBySilenceAndJoinedAgain) {
    FakeAtem atem(0, 0x1234, 50);
    atem.setTally("1");
    ManualClock time;
    Recorder recorder;
    TallyReader reader(settingsFor(TallySettings::Kind::atem, atem.port()), recorder.change(), recorder.status(),
                       time.clock(20ms, 100ms));
    reader.start();
    ASSERT_TRUE(recorder.waitForMap(mapOf("1")));
    // Eight seconds pass while the mixer keeps talking (each step waits for a packet read after it).
    for (int second = 1; second <= 8; ++second) {
        time.offsetMs += 1000;
        const auto acks = atem.acks().size();
        ASSERT_TRUE(runUntil([&] { return atem.acks().size() > acks + 1; }, patience));
    }
    EXPECT_EQ(recorder.count("Mixer sem resposta." + retryNotice), 0) << recorder.dump();

    // The restarted mixer no longer knows the session: nothing arrives until a new hello.
    atem.restart();
    atem.setTally("02");
    time.offsetMs += 6001;
    ASSERT_TRUE(recorder.waitForStatus("Mixer sem resposta." + retryNotice)) << recorder.dump();
    ASSERT_TRUE(recorder.waitForMap(mapOf("02"))) << recorder.dump();
    const auto maps = recorder.maps();
    ASSERT_EQ(maps.size(), 3u);
    EXPECT_TRUE(maps[1].empty());  // the lost mixer's lights go out while we reconnect
    EXPECT_EQ(atem.hellos(), 2);
    EXPECT_EQ(recorder.count("ATEM conectado."), 2);
    EXPECT_EQ(recorder.count("Conectando ao ATEM…"), 2);
}

TEST(TallyReaderTest, VmixSubscribesPollsAndReportsChangesOnly) {
    FakeVmix vmix;
    vmix.setTally("0121");
    Recorder recorder;
    TallyReader reader(settingsFor(TallySettings::Kind::vmix, vmix.port()), recorder.change(), recorder.status(), quickClock());
    reader.start();
    ASSERT_TRUE(recorder.waitForMap(mapOf("0121")));
    ASSERT_GE(vmix.lines().size(), 2u);
    EXPECT_EQ(vmix.lines()[0], "SUBSCRIBE TALLY");
    EXPECT_EQ(vmix.lines()[1], "TALLY");
    EXPECT_EQ(recorder.statuses(), std::vector<std::string>{"vMix conectado."});

    // Every poll gets the same line again: one report only.
    ASSERT_TRUE(runUntil([&] { return vmix.polls() >= 5; }, patience));
    vmix.setTally("2");
    ASSERT_TRUE(recorder.waitForMap(mapOf("2")));
    EXPECT_EQ(recorder.maps().size(), 2u);
    EXPECT_EQ(recorder.statuses().size(), 1u);
    EXPECT_FALSE(recorder.offThread());
}

TEST(TallyReaderTest, VmixSilenceRetriesStrictlyAfterSixSecondsOfTheMonotonicClock) {
    FakeVmix vmix;
    vmix.setSilent(true);
    ManualClock time;
    Recorder recorder;
    TallyReader reader(settingsFor(TallySettings::Kind::vmix, vmix.port()), recorder.change(), recorder.status(),
                       time.clock(20ms, 100ms));
    reader.start();
    ASSERT_TRUE(recorder.waitForStatus("vMix conectado."));
    time.offsetMs = 6000;
    // Exactly six seconds is not yet silence: ticks go on polling.
    const int polls = vmix.polls();
    ASSERT_TRUE(runUntil([&] { return vmix.polls() >= polls + 5; }, patience));
    EXPECT_EQ(recorder.statuses().size(), 1u) << recorder.dump();
    EXPECT_EQ(vmix.connections(), 1);

    time.offsetMs = 6001;
    ASSERT_TRUE(recorder.waitForStatus("Mixer sem resposta." + retryNotice)) << recorder.dump();
    ASSERT_TRUE(runUntil([&] { return vmix.connections() == 2; }, patience));
    EXPECT_TRUE(recorder.maps().empty());  // nothing to clear
}

TEST(TallyReaderTest, VmixRestartClearsAndReconnects) {
    FakeVmix vmix;
    vmix.setTally("12");
    Recorder recorder;
    TallyReader reader(settingsFor(TallySettings::Kind::vmix, vmix.port()), recorder.change(), recorder.status(), quickClock());
    reader.start();
    ASSERT_TRUE(recorder.waitForMap(mapOf("12")));
    vmix.restart();
    ASSERT_TRUE(recorder.waitForStatus("vMix desconectou." + retryNotice)) << recorder.dump();
    ASSERT_TRUE(recorder.waitForStatus("vMix conectado.", 2)) << recorder.dump();
    ASSERT_TRUE(recorder.waitForMap(mapOf("12")));
    const auto maps = recorder.maps();
    ASSERT_EQ(maps.size(), 3u);
    EXPECT_TRUE(maps[1].empty());
    EXPECT_EQ(vmix.connections(), 2);
}

TEST(TallyReaderTest, VmixNotFoundUntilTheMixerAppears) {
    ClosedPort held;  // refuses until the mixer listens there
    const std::uint16_t port = held.port();
    Recorder recorder;
    TallyReader reader(settingsFor(TallySettings::Kind::vmix, port), recorder.change(), recorder.status(), quickClock());
    reader.start();
    ASSERT_TRUE(recorder.waitForStatus("vMix não encontrado em 127.0.0.1." + retryNotice, 2)) << recorder.dump();
    FakeVmix vmix(ListeningDescriptor{held.listen()});
    ASSERT_TRUE(vmix.listening());
    vmix.setTally("1");
    ASSERT_TRUE(recorder.waitForMap(mapOf("1"))) << recorder.dump();
    EXPECT_EQ(recorder.count("vMix conectado."), 1);
}

TEST(TallyReaderTest, SettingsThatCannotWorkAreReportedOnceAndNotRetried) {
    struct Case {
        TallySettings settings;
        std::string status;
    };
    const Case cases[] = {
        {settingsFor(TallySettings::Kind::atem, 9910, ""), "Informe o IP do ATEM."},
        {settingsFor(TallySettings::Kind::vmix, 8099, ""), "Informe o IP do vMix."},
        {settingsFor(TallySettings::Kind::atem, 0), "Porta do ATEM inválida."},
        {settingsFor(TallySettings::Kind::vmix, 0), "Porta do vMix inválida."},
        {settingsFor(TallySettings::Kind::tsl, 0), "Porta TSL inválida."},
    };
    std::vector<std::unique_ptr<Recorder>> recorders;
    std::vector<std::unique_ptr<TallyReader>> readers;
    for (const auto& c : cases) {
        recorders.push_back(std::make_unique<Recorder>());
        readers.push_back(std::make_unique<TallyReader>(c.settings, recorders.back()->change(), recorders.back()->status(),
                                                        quickClock()));
        readers.back()->start();
    }
    for (std::size_t i = 0; i < std::size(cases); ++i)
        ASSERT_TRUE(recorders[i]->waitForStatus(cases[i].status)) << recorders[i]->dump();
    // Long enough for several ticks and retry delays, none of which may report again.
    runUntil([] { return false; }, 1500ms);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].status);
        EXPECT_EQ(recorders[i]->statuses(), std::vector<std::string>{cases[i].status});
        EXPECT_TRUE(recorders[i]->maps().empty());
    }
}

TEST(TallyReaderTest, TslMixersMergeIntoOneMapAndKeepItWhenTheyLeave) {
    Recorder recorder;
    std::uint16_t port = 0;
    const auto reader = listeningTslReader(recorder, port);
    ASSERT_TRUE(reader) << recorder.dump();
    ASSERT_TRUE(recorder.waitForStatus("Aguardando o mixer TSL na porta " + std::to_string(port) + "."));

    TslSender first, second;
    ASSERT_TRUE(first.connectTo("127.0.0.1", port));
    ASSERT_TRUE(second.connectTo("127.0.0.1", port));
    ASSERT_TRUE(recorder.waitForStatus("Mixer TSL conectado.", 2));
    first.sendRaw(tslFrameBytes(2, 0x01));
    // Garbage before a frame, and a frame that arrives in two pieces.
    const Bytes frame = tslFrameBytes(4, 0x02);
    second.sendRaw(Bytes{0x00, 0x41, 0x7F});
    second.sendRaw(Bytes(frame.begin(), frame.begin() + 10));
    runUntil([] { return false; }, 100ms);
    second.sendRaw(Bytes(frame.begin() + 10, frame.end()));
    ASSERT_TRUE(recorder.waitForMap({{3, TallyState::program}, {5, TallyState::preview}})) << recorder.dump();

    second.close();
    ASSERT_TRUE(recorder.waitForStatus("Mixer TSL desconectou."));
    first.sendRaw(tslFrameBytes(0, 0x02));
    ASSERT_TRUE(recorder.waitForMap({{1, TallyState::preview}, {3, TallyState::program}, {5, TallyState::preview}}));
    EXPECT_FALSE(recorder.offThread());
}

// A composer's frames light the inputs they name and no other, whatever their labels hold: address
// 127 (header 0xFF), UTF-8 and Latin-1 labels, a stray byte. After the stray byte, a frame whose
// label holds a byte that looks like a header waits for the next frame's header, which comes in a
// later receive. A mixer set to TSL 5.0 lights nothing, and the status says what to change.
TEST(TallyReaderTest, TslFramesLightExactlyTheInputsTheyName) {
    Recorder recorder;
    std::uint16_t port = 0;
    const auto reader = listeningTslReader(recorder, port);  // "Aguardando o mixer TSL na porta …"
    ASSERT_TRUE(reader) << recorder.dump();
    TslSender composer;
    ASSERT_TRUE(composer.connectTo("127.0.0.1", port));
    composer.sendRaw(concatBytes({tslFrameBytes(127, 0x31, "C\u00e2mera A\u00e7\u00e3o"), tslFrameBytes(30, 0x32, "CAM 31"),
                                  tslFrameBytes(66, 0x30, "C\xE2mera 67"), Bytes{0x00}, tslFrameBytes(1, 0x31, "Dire\u00e7\u00e3o")}));
    const TallyMap named{{31, TallyState::preview}, {67, TallyState::off}};
    EXPECT_TRUE(recorder.waitForMap(named)) << recorder.dump();

    TslSender tsl5;
    ASSERT_TRUE(tsl5.connectTo("127.0.0.1", port));
    tsl5.sendRaw(concatBytes({tsl5PacketBytes(126, 0xC2, "CAM 127"), tsl5PacketBytes(0xFE, 0xC1, "C\u00e2mera")}));
    const std::string hint = "O mixer parece enviar TSL 5.0: configure-o para TSL 3.1.";
    EXPECT_TRUE(recorder.waitForStatus(hint)) << recorder.dump();
    tsl5.sendRaw(tsl5PacketBytes(3, 0xC1, "CAM 4"));  // told once per connection
    composer.sendRaw(tslFrameBytes(2, 0x31, "CAM 3"));
    TallyMap more = named;
    more[2] = TallyState::program;
    more[3] = TallyState::program;
    EXPECT_TRUE(recorder.waitForMap(more)) << recorder.dump();
    EXPECT_EQ(recorder.count(hint), 1);
    for (const auto& map : recorder.maps())
        for (const auto& [input, state] : map) EXPECT_TRUE(more.count(input)) << "input " << input << " lit";
}

// Eight idle sockets never keep the mixer out: a newcomer takes the place of the connection idle the
// longest, and a connection that sends no frame is closed after 10 s.
TEST(TallyReaderTest, IdleTslConnectionsMakeRoomForTheMixer) {
    Recorder recorder;
    std::uint16_t port = 0;
    const auto reader = listeningTslReader(recorder, port);
    ASSERT_TRUE(reader) << recorder.dump();
    ASSERT_TRUE(recorder.waitForStatus("Aguardando o mixer TSL na porta " + std::to_string(port) + "."));
    std::vector<std::unique_ptr<TslSender>> strangers;
    const auto firstConnected = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; ++i) {
        strangers.push_back(std::make_unique<TslSender>());
        ASSERT_TRUE(strangers.back()->connectTo("127.0.0.1", port));
        ASSERT_TRUE(recorder.waitForStatus("Mixer TSL conectado.", i + 1));
    }
    TslSender mixer;
    ASSERT_TRUE(mixer.connectTo("127.0.0.1", port));
    ASSERT_TRUE(recorder.waitForStatus("Mixer TSL conectado.", 9)) << recorder.dump();
    mixer.sendRaw(tslFrameBytes(8, 0x01));
    ASSERT_TRUE(recorder.waitForMap({{9, TallyState::program}}));
    EXPECT_TRUE(runUntil([&] { return strangers.front()->closedByPeer(); }, patience)) << "the longest idle made room";
    EXPECT_GE(recorder.count("Mixer TSL desconectou."), 1);

    // The other strangers never sent a frame: they go, 10 s after they came; the mixer stays.
    EXPECT_TRUE(runUntil([&] {
        return std::all_of(strangers.begin(), strangers.end(), [](const auto& s) { return s->closedByPeer(); });
    }, patience));
    EXPECT_GE(std::chrono::steady_clock::now() - firstConnected, 10s) << "closed before their time";
    EXPECT_FALSE(mixer.closedByPeer());
    mixer.sendRaw(tslFrameBytes(2, 0x02));
    EXPECT_TRUE(recorder.waitForMap({{3, TallyState::preview}, {9, TallyState::program}}));
}

// A mixer that floods changes costs little: maps are published at most every 50 ms, the newest
// winning, and the last one always arrives.
TEST(TallyReaderTest, AFloodingTslMixerIsPublishedAtMostEveryFiftyMilliseconds) {
    std::mutex lock;
    std::vector<std::chrono::steady_clock::time_point> times;
    TallyMap last;
    Recorder statuses;
    std::uint16_t port = 0;
    const auto reader = listeningTslReader(statuses, port, [&](const TallyMap& map) {
        std::lock_guard guard(lock);
        times.push_back(std::chrono::steady_clock::now());
        last = map;
    });
    ASSERT_TRUE(reader) << statuses.dump();
    TslSender mixer;
    ASSERT_TRUE(runUntil([&] { return mixer.connectTo("127.0.0.1", port, 500); }, patience));
    Bytes flood;
    for (int i = 0; i < 2000; ++i) {
        const Bytes frame = tslFrameBytes(i % 16, (i / 16) % 2 ? 0x01 : 0x02);  // every input changes each pass
        flood.insert(flood.end(), frame.begin(), frame.end());
    }
    for (int round = 0; round < 10; ++round) {
        mixer.sendRaw(flood);
        runUntil([] { return false; }, 20ms);
    }
    mixer.sendRaw(tslFrameBytes(0, 0x00));  // input 1 off, after the flood had it on preview
    ASSERT_TRUE(runUntil([&] {
        std::lock_guard guard(lock);
        return !last.empty() && last.at(1) == TallyState::off;
    }, patience));
    std::lock_guard guard(lock);
    ASSERT_GE(times.size(), 2u);
    // A map's time is noted here a moment after the reader took its own, and a busy machine can
    // stretch that moment for any one map: two notes may then fall closer than the interval although
    // the reader kept it. So no two neighbours are compared: any maps i < j must span j - i - 1
    // intervals, one fewer than the reader's pacing gives them, as slack for one stretched note. A
    // burst fails it, and so does a pace well under the interval kept over a few maps.
    const auto interval = 50ms;
    std::size_t tooQuick = 0;
    for (std::size_t i = 0; i < times.size(); ++i)
        for (std::size_t j = i + 2; j < times.size(); ++j)
            if (times[j] - times[i] < static_cast<int>(j - i - 1) * interval) ++tooQuick;
    EXPECT_EQ(tooQuick, 0u) << "of " << times.size() << " maps in "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(times.back() - times.front()).count() << " ms";
}

// A mixer (or anyone at its address) flooding 1,000-byte tally packets never holds up stop(), so
// whoever stops the reader is never frozen.
TEST(TallyReaderTest, StopReturnsPromptlyDuringAnAtemFlood) {
    // Several sockets on the mixer's one port, one per sending thread, so the flood outruns the reader.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto mixerSocket = [&] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? fd : -1;
    };
    const int mixer = mixerSocket();
    ASSERT_NE(mixer, -1);
    socklen_t length = sizeof address;
    ::getsockname(mixer, reinterpret_cast<sockaddr*>(&address), &length);
    std::atomic<int> changes = 0;
    std::atomic<bool> established = false;
    auto reader = std::make_unique<TallyReader>(
        settingsFor(TallySettings::Kind::atem, ntohs(address.sin_port)),
        [&](const TallyMap&) {
            ++changes;
            // A receiver that takes its time over each map, as one that hands it on to other threads.
            std::this_thread::sleep_for(200us);
        },
        [&](const std::string& text) { established = established || text == "ATEM conectado."; }, quickClock());
    reader->start();

    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    char hello[64];
    pollfd wanted{mixer, POLLIN, 0};
    ASSERT_EQ(::poll(&wanted, 1, patienceMs), 1);
    ASSERT_EQ(::recvfrom(mixer, hello, sizeof hello, 0, reinterpret_cast<sockaddr*>(&peer), &peerLength), 20);
    auto sendTo = [&](const Bytes& bytes, int from) {
        ::sendto(from, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&peer), peerLength);
    };
    sendTo(atemPacketBytes(0x10, 0x1234, 0, Bytes{0x02, 0, 0, 0x04, 0, 0, 0, 0}), mixer);
    // Two packets that each change the map, padded to 1,000 bytes with a command nobody reads.
    std::vector<Bytes> packets;
    for (const char* states : {"12000000", "21000000"}) {
        Bytes payload = atemCommandBytes("TlIn", atemTallyBody(states));
        const Bytes padding = atemCommandBytes("_pad", Bytes(1000 - 12 - 8 - payload.size(), 0));
        payload.insert(payload.end(), padding.begin(), padding.end());
        packets.push_back(atemPacketBytes(0x08, 0x1234, 1, payload));
    }
    ASSERT_EQ(packets[0].size(), 1000u);
    std::atomic<bool> flooding = true;
    std::vector<std::thread> senders;
    std::vector<int> sockets{mixer};
    for (int i = 1; i < 4; ++i) sockets.push_back(mixerSocket());
    for (int fd : sockets)
        senders.emplace_back([&, fd] {
            for (std::size_t n = 0; flooding; ++n) sendTo(packets[n % 2], fd);
        });
    const bool joined = runUntil([&] { return established && changes > 10; }, patience);

    const auto started = std::chrono::steady_clock::now();
    auto stopping = std::async(std::launch::async, [&] { reader->stop(); });
    // A stop that waited for the flood would wait as long as this: the flood ends only after it.
    const bool stopped = stopping.wait_for(patience) == std::future_status::ready;
    const auto took = std::chrono::steady_clock::now() - started;
    flooding = false;
    for (auto& sender : senders) sender.join();
    stopping.wait();
    for (int fd : sockets) ::close(fd);
    EXPECT_TRUE(joined) << "established " << established << ", " << changes << " maps";
    EXPECT_TRUE(stopped) << "stop() waited for the flood to end";
    std::cout << "stop() took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms under the flood\n";
}

TEST(TallyReaderTest, TslPortAlreadyTakenIsReportedAndNotRetried) {
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::Any, 0));
    Recorder recorder;
    TallyReader reader(settingsFor(TallySettings::Kind::tsl, holder.serverPort(), ""), recorder.change(), recorder.status(),
                       quickClock());
    reader.start();
    ASSERT_TRUE(runUntil([&] { return !recorder.statuses().empty(); }, patience));
    runUntil([] { return false; }, 1000ms);
    const auto statuses = recorder.statuses();
    ASSERT_EQ(statuses.size(), 1u) << recorder.dump();
    // Said in the operator's words, not the socket's English.
    EXPECT_EQ(statuses[0], "Porta TSL indisponível: a porta já está em uso por outro programa.");
}

TEST(TallyReaderTest, NothingIsReportedAfterStop) {
    FakeVmix vmix;
    Recorder recorder;
    TallyReader reader(settingsFor(TallySettings::Kind::vmix, vmix.port()), recorder.change(), recorder.status(), quickClock());
    reader.start();
    ASSERT_TRUE(recorder.waitForStatus("vMix conectado."));
    // The mixer changes its tally as fast as it can while the reader is stopped.
    QTimer flood;
    int round = 0;
    QObject::connect(&flood, &QTimer::timeout, [&] { vmix.setTally(++round % 2 ? "12" : "21"); });
    flood.start(1);
    ASSERT_TRUE(runUntil([&] { return recorder.maps().size() >= 20; }, patience));
    reader.stop();
    const auto maps = recorder.maps().size();
    const auto statuses = recorder.statuses().size();
    vmix.restart();  // a lost connection would report and retry, if anything still ran
    runUntil([] { return false; }, 1000ms);
    EXPECT_EQ(recorder.maps().size(), maps);
    EXPECT_EQ(recorder.statuses().size(), statuses);
    EXPECT_EQ(vmix.connections(), 1);
    reader.stop();   // a second stop changes nothing
    reader.start();  // and nothing reopens
    runUntil([] { return false; }, 500ms);
    EXPECT_EQ(vmix.connections(), 1);
    EXPECT_EQ(recorder.statuses().size(), statuses);
}

TEST(TallyReaderTest, StopDuringTheRetryWaitOpensNothing) {
    FakeVmix vmix;
    vmix.setTally("1");
    Recorder recorder;
    TallyClock clock = quickClock();
    clock.retryDelay = 700ms;
    TallyReader reader(settingsFor(TallySettings::Kind::vmix, vmix.port()), recorder.change(), recorder.status(), clock);
    reader.start();
    ASSERT_TRUE(recorder.waitForMap(mapOf("1")));
    vmix.restart();
    ASSERT_TRUE(recorder.waitForStatus("vMix desconectou." + retryNotice));
    reader.stop();
    runUntil([] { return false; }, 1500ms);
    EXPECT_EQ(vmix.connections(), 1);
    EXPECT_EQ(recorder.statuses().back(), "vMix desconectou." + retryNotice);
}

TEST(TallyReaderTest, TslStopClosesTheListenerAndTheMixers) {
    Recorder recorder;
    std::uint16_t port = 0;
    auto reader = listeningTslReader(recorder, port);
    ASSERT_TRUE(reader) << recorder.dump();
    ASSERT_TRUE(recorder.waitForStatus("Aguardando o mixer TSL na porta " + std::to_string(port) + "."));
    TslSender mixer;
    ASSERT_TRUE(mixer.connectTo("127.0.0.1", port));
    mixer.sendRaw(tslFrameBytes(0, 0x01));
    ASSERT_TRUE(recorder.waitForMap(mapOf("1")));
    reader->stop();
    const auto statuses = recorder.statuses().size();
    ASSERT_TRUE(runUntil([&] { return mixer.closedByPeer(); }, patience));
    EXPECT_EQ(recorder.statuses().size(), statuses);  // not even "Mixer TSL desconectou."
    // The port is free again for the next reader.
    QTcpServer again;
    EXPECT_TRUE(again.listen(QHostAddress::Any, port));
    reader.reset();
}
