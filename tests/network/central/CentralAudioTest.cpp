// Who hears whom, in which form and with which labels: talkers and listeners over real TLS, audio
// bridges and program feeds.

#include "network/central/CentralHarness.h"

#include <cmath>
#include <condition_variable>
#include <mutex>

#include "core/AudioFrame.h"
#include "core/AudioLevels.h"
#include "core/OpusCodec.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

// tom talks on A, B and C and may call ann; boss is an administrator. ann (opus48, protocol 7)
// may listen to A and B, ben (PCM, protocol 4) to A, cid (PCM, protocol 3) to B and C, dan (PCM,
// protocol 7) to C. tom takes no direct calls.
CentralConfiguration audioConfiguration() {
    CentralConfiguration configuration;
    configuration.groupNames = std::vector<std::string>{"A", "B", "C"};
    auto tom = account("tom", {{"A", both}, {"B", both}, {"C", both}});
    tom.directTargets = {"ann"};
    tom.receiveDirect = false;
    auto boss = account("boss", {{"A", both}});
    boss.admin = true;
    auto ann = account("ann", {{"A", both}, {"B", listenOnly}, {"C", talkOnly}});
    auto ben = account("ben", {{"A", listenOnly}});
    auto cid = account("cid", {{"B", listenOnly}, {"C", listenOnly}});
    auto dan = account("dan", {{"C", listenOnly}});
    configuration.accounts = {tom, boss, ann, ben, cid, dan};
    return configuration;
}

Message audioCommand(const std::string& type, std::vector<std::string> groups = {}, std::vector<std::string> users = {}) {
    Message message(type);
    message.requestID = 1;
    if (!groups.empty() || type == "listen") message.groups = std::move(groups);
    if (!users.empty()) message.users = std::move(users);
    return message;
}

Message audioAnswerTo(Wire& wire, const Message& message) {
    wire.send(message);
    for (int i = 0; i < 5; ++i) {  // audio may be queued ahead of the answer
        auto answer = next(wire).message.value_or(Message("(none)"));
        if (answer.type != "audio") return answer;
    }
    return Message("(none)");
}


Bytes audioTone(double hertz, int samples = AudioFrame::samples, int rate = 48000) {
    std::vector<std::int16_t> values(static_cast<std::size_t>(samples));
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * hertz * static_cast<double>(i) / rate));
    return AudioFrame::dataOf(values);
}

// What one listener gets of one frame; `form` is "opus", "pcm" (unscaled 24 kHz) or "scaled:<dB>".
struct Heard {
    std::vector<std::string> groups;
    bool direct = false;
    std::map<std::string, double> gains;
    bool priority = false;
    std::string form;
};

struct Session {
    std::shared_ptr<Wire> wire;
};

class CentralAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!OpusFormat::available()) GTEST_SKIP() << "no Opus here";
        tom = logIn(running, "tom", 7, std::vector<std::string>{"opus48"});
        boss = logIn(running, "boss", 7);
        listeners["ann"] = logIn(running, "ann", 7, std::vector<std::string>{"opus48"});
        listeners["ben"] = logIn(running, "ben", 4);
        listeners["cid"] = logIn(running, "cid", std::nullopt);
        listeners["dan"] = logIn(running, "dan", 7);
    }

    // tom's frame has been distributed once tom's own later ping is answered.
    void speak(Wire& talker, const Message& audio) {
        talker.submit(audio, true, {});
        ASSERT_EQ(audioAnswerTo(talker, Message("ping")).type, "ack");
    }

    RunningCentral running{audioConfiguration()};
    std::shared_ptr<Wire> tom, boss;
    std::map<std::string, std::shared_ptr<Wire>> listeners;
};


TEST_F(CentralAudioTest, EachListenerHearsExactlyWhatItsRightsAndListeningAllow) {
    const Bytes legacyFrame = audioTone(440, AudioFrame::samples / 2, 24000);
    Message pcm("audio");
    pcm.audio = legacyFrame;
    Message levels = audioCommand("levels");
    levels.channelGains = std::map<std::string, double>{{"A", -6}, {"C", 3}};
    ASSERT_EQ(audioAnswerTo(*tom, levels).type, "ack");

    auto listen = [&](const std::string& who, std::vector<std::string> channels) {
        ASSERT_EQ(audioAnswerTo(*listeners[who], audioCommand("listen", std::move(channels))).type, "ack") << who;
    };
    using Outcome = std::map<std::string, Heard>;  // listeners not named hear nothing
    struct Step {
        const char* name;
        std::function<void()> setUp;
        Outcome expected;
    };
    const std::vector<Step> steps = {
        {"talk on two channels",
         [&] {
             listen("ann", {"A", "B"});
             listen("ben", {"A"});
             listen("cid", {"B"});
             listen("dan", {"C"});
             ASSERT_EQ(audioAnswerTo(*tom, audioCommand("talk", {"A", "B"})).type, "ack");
         },
         {{"ann", {{"A", "B"}, false, {{"A", -6}, {"B", 0}}, false, "opus"}},
          {"ben", {{"A"}, false, {{"A", -6}}, false, "pcm"}},
          {"cid", {{"B"}, false, {{"B", 0}}, false, "scaled:0"}}}},
        {"listening changes", [&] { listen("ann", {"B"}); listen("cid", {}); },
         {{"ann", {{"B"}, false, {{"B", 0}}, false, "opus"}}, {"ben", {{"A"}, false, {{"A", -6}}, false, "pcm"}}}},
        {"a channel and a direct call",
         [&] { ASSERT_EQ(audioAnswerTo(*tom, audioCommand("talk", {"A", "C"}, {"ann"})).type, "ack"); },
         {{"ann", {{}, true, {}, false, "opus"}},
          {"ben", {{"A"}, false, {{"A", -6}}, false, "pcm"}},
          {"dan", {{"C"}, false, {{"C", 3}}, false, "pcm"}}}},
        {"legacy listener scaled by the loudest channel",
         [&] {
             listen("cid", {"B", "C"});
             ASSERT_EQ(audioAnswerTo(*tom, audioCommand("talk", {"B", "C"})).type, "ack");
         },
         {{"ann", {{"B"}, false, {{"B", 0}}, false, "opus"}},
          {"cid", {{"B", "C"}, false, {{"B", 0}, {"C", 3}}, false, "scaled:3"}},
          {"dan", {{"C"}, false, {{"C", 3}}, false, "pcm"}}}},
        {"stopped", [&] { ASSERT_EQ(audioAnswerTo(*tom, audioCommand("stop")).type, "ack"); }, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.setUp();
        speak(*tom, pcm);
        for (auto& [who, wire] : listeners) {
            SCOPED_TRACE(who);
            auto got = receivedBeforePing(*wire);
            auto wanted = step.expected.find(who);
            if (wanted == step.expected.end()) {
                EXPECT_EQ(got.size(), 0u);
                continue;
            }
            ASSERT_EQ(got.size(), 1u);
            const Message& m = got[0];
            const Heard& h = wanted->second;
            EXPECT_EQ(m.user, "tom");
            EXPECT_EQ(m.groups, h.groups);
            EXPECT_EQ(m.directAudio, h.direct);
            EXPECT_EQ(m.channelGains, h.gains);
            EXPECT_EQ(m.priority, h.priority ? std::optional<bool>(true) : std::nullopt);
            EXPECT_FALSE(m.program);
            if (h.form == "opus") {
                EXPECT_TRUE(m.opus && !m.opus->empty());
                EXPECT_FALSE(m.audio);
            } else if (h.form == "pcm") {
                EXPECT_EQ(m.audio, legacyFrame);  // a 24 kHz frame passes unchanged
            } else {
                EXPECT_EQ(m.audio, AudioLevelProcessor::scale(legacyFrame, std::stod(h.form.substr(7))));
            }
        }
        EXPECT_EQ(receivedBeforePing(*boss).size(), 0u);  // boss never listens here
    }

    // The talker's own Opus packet reaches a listener of the same codec byte for byte.
    ASSERT_EQ(audioAnswerTo(*tom, audioCommand("talk", {"B"})).type, "ack");
    auto encoder = veltrano::OpusEncoder::create(48000);
    auto packet = encoder->encode(audioTone(300)).value();
    Message compressed("audio");
    compressed.opus = packet;
    speak(*tom, compressed);
    auto got = receivedBeforePing(*listeners["ann"]);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].opus, packet);
}

// Packets pass through undecoded while every listener takes them as they are; a packet no decoder
// would take reaches nobody; a listener that needs the sound itself gets it from the next packet on.
TEST_F(CentralAudioTest, OpusIsDecodedOnlyForListenersThatNeedTheSound) {
    ASSERT_EQ(audioAnswerTo(*listeners["ann"], audioCommand("listen", {"B"})).type, "ack");
    ASSERT_EQ(audioAnswerTo(*tom, audioCommand("talk", {"B"})).type, "ack");
    auto encoder = veltrano::OpusEncoder::create(48000);
    auto nextPacket = [&] {
        Message audio("audio");
        audio.opus = encoder->encode(audioTone(300)).value();
        return audio;
    };
    for (int i = 0; i < 5; ++i) {
        const Message audio = nextPacket();
        speak(*tom, audio);
        auto got = receivedBeforePing(*listeners["ann"]);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].opus, audio.opus);
    }

    Message broken("audio");
    broken.opus = Bytes{0x03, 0x00};  // frame count code 3 with no frames
    speak(*tom, broken);
    EXPECT_EQ(receivedBeforePing(*listeners["ann"]).size(), 0u);

    ASSERT_EQ(audioAnswerTo(*listeners["cid"], audioCommand("listen", {"B"})).type, "ack");
    double loudest = 0;
    for (int i = 0; i < 5; ++i) {
        const Message audio = nextPacket();
        speak(*tom, audio);
        auto toAnn = receivedBeforePing(*listeners["ann"]);
        ASSERT_EQ(toAnn.size(), 1u);
        EXPECT_EQ(toAnn[0].opus, audio.opus);
        auto toCid = receivedBeforePing(*listeners["cid"]);
        ASSERT_EQ(toCid.size(), 1u);
        ASSERT_TRUE(toCid[0].audio);
        ASSERT_EQ(toCid[0].audio->size(), static_cast<std::size_t>(AudioFrame::legacyBytes));
        for (auto value : AudioFrame::samplesOf(*toCid[0].audio)) loudest = std::max(loudest, std::abs(double(value)));
    }
    EXPECT_GT(loudest, 2000);  // the tone, not silence
}

// A priority call reaches everyone with the listen right whatever they listen to; a clear cuts the
// other talkers, and their frames in flight then reach nobody.
TEST_F(CentralAudioTest, PriorityAndClear) {
    Message pcm("audio");
    pcm.audio = audioTone(440);
    for (const char* who : {"ann", "ben", "cid", "dan"}) ASSERT_EQ(audioAnswerTo(*listeners[who], audioCommand("listen")).type, "ack");
    Message priority = audioCommand("talk", {"A"});
    priority.priority = true;
    ASSERT_EQ(audioAnswerTo(*boss, priority).type, "ack");
    speak(*boss, pcm);
    for (auto& [who, wire] : listeners) {
        auto got = receivedBeforePing(*wire);
        const bool hears = who == "ann" || who == "ben";
        ASSERT_EQ(got.size(), hears ? 1u : 0u) << who;
        if (!hears) continue;
        EXPECT_EQ(got[0].user, "boss");
        EXPECT_EQ(got[0].priority, true);
        EXPECT_EQ(got[0].groups, std::vector<std::string>{"A"});
    }

    ASSERT_EQ(audioAnswerTo(*tom, audioCommand("talk", {"A"})).type, "ack");
    ASSERT_EQ(audioAnswerTo(*boss, audioCommand("clear", {"A"})).type, "ack");
    auto forced = next(*tom).message.value_or(Message());
    EXPECT_EQ(forced.type, "forcedStop");
    EXPECT_EQ(forced.user, "boss");
    speak(*tom, pcm);
    for (auto& [who, wire] : listeners) EXPECT_EQ(receivedBeforePing(*wire).size(), 0u) << who;
}


// A bridge output's frames, collected from the central's thread.
class BridgeOutput {
public:
    Central::BridgeReceive receiver() {
        return [this](const Bytes& frame, const std::string& label) {
            std::lock_guard guard(lock);
            frames.emplace_back(frame, label);
        };
    }
    std::vector<std::pair<Bytes, std::string>> take() {
        std::lock_guard guard(lock);
        return std::exchange(frames, {});
    }

private:
    std::mutex lock;
    std::vector<std::pair<Bytes, std::string>> frames;
};


TEST_F(CentralAudioTest, BridgesTalkAndHearAsTheirTargetWould) {
    BridgeOutput channelOut, annOut;
    running.central.addAudioBridge("__io_a", "group", "A", false, true, channelOut.receiver());
    running.central.addAudioBridge("__io_ann", "user", "ann", true, true, annOut.receiver());
    running.central.addAudioBridge("__io_b", "group", "B", true, false, {});
    EXPECT_TRUE(running.log.contains("Ponte de áudio ativa: user / ann"));
    const std::map<std::string, std::vector<std::string>> listening = {{"ann", {"A", "B"}}, {"ben", {"A"}}, {"cid", {"B"}}};
    for (const auto& [who, channels] : listening) ASSERT_EQ(audioAnswerTo(*listeners[who], audioCommand("listen", channels)).type, "ack");
    auto drain = [&] {
        for (auto& [who, wire] : listeners) (void)receivedBeforePing(*wire);
    };
    Message levels = audioCommand("levels");
    levels.channelGains = std::map<std::string, double>{{"A", -6}, {"B", -3}};
    ASSERT_EQ(audioAnswerTo(*tom, levels).type, "ack");
    const Bytes frame = audioTone(440);
    Message pcm("audio");
    pcm.audio = frame;

    struct Case {
        const char* name;
        Message talk;
        std::optional<double> channelGain, annGain;  // what each output hears, at which gain
    };
    const Case cases[] = {
        {"talk on A", audioCommand("talk", {"A"}), -6, -6},
        {"talk on B and A", audioCommand("talk", {"A", "B"}), -6, -3},
        {"direct to ann", audioCommand("talk", {}, {"ann"}), std::nullopt, 0},
        {"talk on C, where ann may only talk", audioCommand("talk", {"C"}), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(audioAnswerTo(*tom, c.talk).type, "ack");
        speak(*tom, pcm);
        drain();
        for (auto [output, gain] : {std::pair{&channelOut, c.channelGain}, std::pair{&annOut, c.annGain}}) {
            auto heard = output->take();
            ASSERT_EQ(heard.size(), gain ? 1u : 0u);
            if (!gain) continue;
            EXPECT_EQ(heard[0].first, AudioLevelProcessor::scale(frame, *gain));
            EXPECT_EQ(heard[0].second, "tom");
        }
    }
    // ann's own voice does not come back on her bridge.
    ASSERT_EQ(audioAnswerTo(*listeners["ann"], audioCommand("talk", {"A"})).type, "ack");
    speak(*listeners["ann"], pcm);
    drain();
    EXPECT_EQ(annOut.take().size(), 0u);
    EXPECT_EQ(channelOut.take().size(), 1u);
    ASSERT_EQ(audioAnswerTo(*listeners["ann"], audioCommand("stop")).type, "ack");

    // The bridges' inputs: a direct call to ann and talk on B, labelled with their targets; a
    // 960-byte frame passes as it is to PCM listeners. A clear does not cut a bridge.
    ASSERT_EQ(audioAnswerTo(*boss, audioCommand("clear", {"A"})).type, "ack");
    const Bytes legacy = audioTone(440, AudioFrame::samples / 2, 24000);
    running.central.injectAudioBridge("__io_b", legacy);
    running.central.injectAudioBridge("__io_ann", legacy);
    running.central.injectAudioBridge("__io_b", Bytes(1000, 0));  // no frame
    auto annGot = receivedBeforePing(*listeners["ann"]);
    ASSERT_EQ(annGot.size(), 2u);
    EXPECT_EQ(annGot[0].user, "I/O · B");
    EXPECT_EQ(annGot[1].user, "I/O · ann");
    EXPECT_EQ(annGot[1].directAudio, true);
    auto cidGot = receivedBeforePing(*listeners["cid"]);
    ASSERT_EQ(cidGot.size(), 1u);
    EXPECT_EQ(cidGot[0].user, "I/O · B");
    EXPECT_EQ(cidGot[0].audio, legacy);
    EXPECT_EQ(receivedBeforePing(*listeners["ben"]).size(), 0u);
    // ann's account may listen to B, so her bridge output hears the other bridge; channel A's does not.
    auto annHeard = annOut.take();
    ASSERT_EQ(annHeard.size(), 1u);
    EXPECT_EQ(annHeard[0].first, AudioFrame::fromLegacy(legacy).value());
    EXPECT_EQ(annHeard[0].second, "I/O · B");
    EXPECT_EQ(channelOut.take().size(), 0u);
}

// A bridge's feeder never waits for the central: while the central's thread is held, the frames it
// hands over must not pile up (they would all play late afterwards); the newest few are kept and
// the rest counted as dropped.
TEST_F(CentralAudioTest, ABridgeKeepsOnlyItsNewestFramesWhileTheCentralIsHeld) {
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false, released = false, markerHeard = false;
    std::size_t heard = 0;
    const Bytes frame = audioTone(440);
    const Bytes marker = audioTone(880);
    // The central's thread is held inside the first delivery to this output.
    running.central.addAudioBridge("__io_hold", "group", "A", false, true, [&](const Bytes& got, const std::string&) {
        std::unique_lock guard(lock);
        ++heard;
        markerHeard = markerHeard || got == marker;
        holding = true;
        changed.notify_all();
        changed.wait(guard, [&] { return released; });
    });
    running.central.addAudioBridge("__io_feed", "group", "A", true, false, {});
    running.central.injectAudioBridge("__io_feed", frame);
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, patience, [&] { return holding; }));
    }

    constexpr std::size_t handedOver = 200;  // four seconds of audio
    for (std::size_t i = 0; i < handedOver; ++i) running.central.injectAudioBridge("__io_feed", frame);
    EXPECT_EQ(running.central.bridgeFramesDropped(), handedOver - Central::bridgeBacklog);
    {
        std::lock_guard guard(lock);
        released = true;
    }
    changed.notify_all();

    // A last frame marks the end: everything handed over before it has been delivered once it is
    // (it may itself push out one more old frame, should it come before the backlog is taken).
    running.central.injectAudioBridge("__io_feed", marker);
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, patience, [&] { return markerHeard; }));
    EXPECT_GE(heard, 1 + Central::bridgeBacklog);
    EXPECT_LE(heard, 1 + Central::bridgeBacklog + 1);
}

// A user bridge keeps talking to its target once the target may be called again.
TEST_F(CentralAudioTest, AUserBridgeTalksAgainWhenItsTargetIsBack) {
    running.central.addAudioBridge("__io_ann", "user", "ann", true, false, {});
    const Bytes frame = audioTone(440);
    auto heardByAnn = [&](Wire& wire) {
        running.central.injectAudioBridge("__io_ann", frame);
        return receivedBeforePing(wire).size();
    };
    ASSERT_EQ(heardByAnn(*listeners["ann"]), 1u);

    auto noCalls = running.configuration;
    for (auto& a : noCalls.accounts)
        if (a.id == "ann") a.receiveDirect = false;
    running.central.reconfigure(noCalls);
    ASSERT_EQ(receivedBeforePing(*listeners["ann"]).size(), 1u);  // the profile
    EXPECT_EQ(heardByAnn(*listeners["ann"]), 0u);
    running.central.reconfigure(running.configuration);
    ASSERT_EQ(receivedBeforePing(*listeners["ann"]).size(), 1u);
    EXPECT_EQ(heardByAnn(*listeners["ann"]), 1u);

    auto disabled = running.configuration;
    for (auto& a : disabled.accounts)
        if (a.id == "ann") a.enabled = false;
    running.central.reconfigure(disabled);
    ASSERT_TRUE(running.log.waitFor("ann desconectado."));
    running.central.reconfigure(running.configuration);
    auto ann = logIn(running, "ann", 7);
    EXPECT_EQ(heardByAnn(*ann), 1u);
}

TEST_F(CentralAudioTest, ProgramFeedsReachTheirSubscribersOnly) {
    auto& ann = *listeners["ann"];
    auto& ben = *listeners["ben"];
    running.central.addAudioBridge("__io_pgm", "program", "  Show \n", true, false, {});
    EXPECT_TRUE(running.log.contains("Program feed ativo: Show"));
    for (auto& [who, wire] : listeners) {
        auto profiles = receivedBeforePing(*wire);
        const bool live = who == "ann" || who == "dan";  // protocol 6 or later
        ASSERT_EQ(profiles.size(), live ? 1u : 0u) << who;
        if (!live) continue;
        EXPECT_EQ(profiles[0].type, "profile");
        EXPECT_EQ(profiles[0].programFeeds, std::vector<std::string>{"Show"});
    }

    Message choose = audioCommand("program");
    choose.program = "Show";
    ASSERT_EQ(audioAnswerTo(ann, choose).type, "ack");
    ASSERT_EQ(audioAnswerTo(ben, choose).type, "ack");
    const Bytes frame = audioTone(440);
    running.central.injectAudioBridge("__io_pgm", frame);
    for (auto* wire : {&ann, &ben}) {
        auto got = receivedBeforePing(*wire);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].user, "PGM · Show");
        EXPECT_EQ(got[0].program, "Show");
        EXPECT_FALSE(got[0].groups || got[0].channelGains || got[0].directAudio || got[0].priority);
        if (wire == &ann) EXPECT_TRUE(got[0].opus);
        else EXPECT_EQ(got[0].audio, AudioFrame::toLegacy(frame).value());
    }
    EXPECT_EQ(receivedBeforePing(*listeners["dan"]).size(), 0u);

    // Removing the feed pushes profiles and forgets the choices, even for a feed of the same name.
    running.central.removeAudioBridge("__io_pgm");
    auto profiles = receivedBeforePing(ann);
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_FALSE(profiles[0].programFeeds);
    running.central.addAudioBridge("__io_pgm2", "program", "Show", true, false, {});
    (void)receivedBeforePing(ann);
    running.central.injectAudioBridge("__io_pgm2", frame);
    EXPECT_EQ(receivedBeforePing(ann).size(), 0u);
}

TEST_F(CentralAudioTest, RegistrationsThatCannotBeAccepted) {
    running.central.addAudioBridge("__io_pgm", "program", "Show", true, false, {});
    struct Case {
        const char* name;
        std::string id, kind, target;
        bool input;
        std::string failure;
    };
    const Case cases[] = {
        {"id without the prefix", "pgm", "program", "Other", true, "invalidConfiguration"},
        {"id in use", "__io_pgm", "program", "Other", true, "invalidConfiguration"},
        {"same feed name but blanks", "__io_p2", "program", " Show ", true, "invalidConfiguration"},
        {"feed name of 65 bytes", "__io_p3", "program", std::string(65, 'x'), true, "invalidConfiguration"},
        {"blank feed name", "__io_p4", "program", " \n", true, "invalidConfiguration"},
        {"feed without input", "__io_p5", "program", "Other", false, "invalidConfiguration"},
        {"unknown channel", "__io_g", "group", "Z", true, "invalidConfiguration"},
        {"unknown kind", "__io_k", "mixer", "A", true, "invalidConfiguration"},
        {"target takes no direct calls", "__io_u", "user", "tom", true, "unauthorized"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string failure = "(none)";
        try {
            running.central.addAudioBridge(c.id, c.kind, c.target, c.input, true, {});
        } catch (const std::exception& error) {
            failure = renderError(error);
        }
        EXPECT_EQ(failure, c.failure);
    }
    running.central.addAudioBridge("__io_p6", "program", std::string(64, 'x'), true, false, {});

    // A stop removes every bridge; a stopped central takes none.
    running.central.stop();
    EXPECT_THROW(running.central.addAudioBridge("__io_g2", "group", "A", true, true, {}), NetworkFailure);
    running.central.start(running.configuration);
    running.central.addAudioBridge("__io_pgm", "program", "Show", true, false, {});
}

}  // namespace
