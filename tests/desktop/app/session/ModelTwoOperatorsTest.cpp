// Two operators on one central, each a whole model with its audio engine on the virtual audio
// device: what one says into the microphone comes out of the other's speaker.
#include "desktop/app/SessionFixture.h"

#include <QElapsedTimer>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stop_token>
#include <thread>

#include "client/Connection.h"
#include "network/ChildProcess.h"
#include "network/SessionHelpers.h"
#include "network/SignalMatch.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

constexpr const char* sixteenChannels = "Pro_Tools_Audio_Bridge_16_UID";
constexpr std::size_t sampleRate = 48000;

// What the 16-channel virtual device plays, as its monitor hears it. parec writes it to a file as it
// comes, so while a stream plays on the device the file's length marks a moment of the test.
class DeviceRecording {
public:
    static constexpr std::size_t channels = 16;

    explicit DeviceRecording(std::filesystem::path file)
        : file_(std::move(file)),
          parec_("parec", {std::string("--device=") + sixteenChannels + ".monitor", "--rate=48000", "--format=s16le",
                           "--channels=16", "--channel-map=" + channelMap(), "--no-remap", "--no-remix",
                           "--latency-msec=10", "--raw", file_.string()}) {}

    ~DeviceRecording() {
        parec_.signal(SIGTERM);
        parec_.waitForExit(std::chrono::seconds(5));
    }

    // Whether parec started and is writing; its own words when it is not.
    bool running(std::string& why) {
        if (settle([&] { return now() > sampleRate / 10; })) return true;
        parec_.readSome(std::chrono::milliseconds(100));
        why = parec_.started() ? parec_.output() : parec_.error();
        return false;
    }

    // Frames (one sample of every channel) recorded so far.
    std::size_t now() const {
        std::error_code error;
        const auto size = std::filesystem::file_size(file_, error);
        return error ? 0 : static_cast<std::size_t>(size) / (channels * 2);
    }

    // Channel `number` (from 1) of frames from ... from + count.
    std::vector<double> channel(std::size_t number, std::size_t from, std::size_t count) const {
        std::ifstream in(file_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(from * channels * 2));
        std::vector<std::int16_t> interleaved(count * channels);
        in.read(reinterpret_cast<char*>(interleaved.data()), static_cast<std::streamsize>(interleaved.size() * 2));
        std::vector<double> samples(count);
        for (std::size_t i = 0; i < count; ++i) samples[i] = interleaved[i * channels + number - 1];
        return samples;
    }

private:
    static std::string channelMap() {
        std::string map;
        for (std::size_t i = 0; i < channels; ++i) map += (i ? ",aux" : "aux") + std::to_string(i);
        return map;
    }

    std::filesystem::path file_;
    ChildProcess parec_;
};

double rms(const std::vector<double>& samples) {
    double sum = 0;
    for (const double sample : samples) sum += sample * sample;
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// Quiet noise, unlike the voice in every stretch: the priority caller's microphone.
Bytes noiseFrame(std::uint32_t& state) {
    std::vector<std::int16_t> samples(AudioFrame::samples);
    for (auto& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<std::int16_t>(static_cast<int>(state >> 20) % 2401 - 1200);
    }
    return AudioFrame::dataOf(samples);
}

class ModelTwoOperatorsTest : public SessionTest {
protected:
    static constexpr std::size_t listenerChannel = 3;  // of the 16-channel device, where the listener's speaker plays
    static constexpr std::size_t window = sampleRate * 3 / 10;

    // A stretch of the test: where it starts in the recording and which voice frame was playing then.
    struct Moment {
        std::size_t recorded = 0;
        int voiceFrame = 0;
    };
    Moment moment(const DeviceRecording& recording) const { return {recording.now(), frameIndex}; }

    void wait(std::chrono::milliseconds length) { runUntil([] { return false; }, length); }

    // The voice sent so far from frame `first` on, as one signal.
    std::vector<double> voiceSent(int first = 0) const {
        std::vector<Bytes> frames;
        for (int i = first; i < frameIndex; ++i) frames.push_back(voiceFrame(i));
        return samplesOfFrames(frames);
    }

    // The first voice frame a stretch recorded at `at` can hold: the path's delay is well under a second.
    static int earliestHeard(const Moment& at) { return std::max(at.voiceFrame - 50, 0); }

    // Where a stretch recorded at `at` sits in the voice `sent` (which begins at frame `sentFrom`):
    // between a second before that moment's frame and a little after it.
    static SignalMatch heardVoice(const std::vector<double>& sent, const DeviceRecording& recording, const Moment& at,
                                  int sentFrom = 0) {
        const auto heard = recording.channel(listenerChannel, at.recorded, window);
        const auto frameStart = [sentFrom](int frame) {
            return static_cast<std::size_t>(std::max(frame - sentFrom, 0)) * AudioFrame::samples;
        };
        return bestMatch(sent, heard, frameStart(earliestHeard(at)), frameStart(at.voiceFrame + 5));
    }

    // A stretch recorded from now on that `heard` accepts, given the voice it can hold (from its
    // earliest frame, so the work stays the same however long the test has run). On a busy
    // machine a late thread can leave any stretch silent, or shift what is heard after it against the
    // voice sent, for longer than any fixed pause: so stretches are judged one after another as they
    // are recorded, while the sound goes on, until one is accepted or the suite's patience runs out
    // (then the last one judged, for the checks to show). The judging runs off this thread, whose
    // event loop keeps handing the voice to the speaker meanwhile.
    Moment awaitStretch(const DeviceRecording& recording,
                        const std::function<bool(const std::vector<double>& sent, const Moment& at)>& heard) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            const Moment at = moment(recording);
            if (!runUntil([&] { return recording.now() >= at.recorded + window; }, patience)) return at;
            auto judged = std::async(std::launch::async, [&heard, sent = voiceSent(earliestHeard(at)), at] {
                return heard(sent, at);
            });
            runUntilReady(judged, patience);
            if (judged.get() || std::chrono::steady_clock::now() >= deadline) return at;
        }
    }

    int frameIndex = 0;
};

TEST_F(ModelTwoOperatorsTest, WhatOneSaysTheOtherHearsLatchedAndDuckedUntilTheCentralStops) {
    auto configuration = ModelTest::configuration();
    configuration.groupNames = std::vector<std::string>{"Palco", "Câmeras"};
    configuration.accounts = {account("ana", {{"Palco", both}}), account("bia", {{"Palco", both}, {"Câmeras", listenOnly}}),
                              account("caio", {{"Câmeras", talkOnly}})};
    configuration.accounts[1].admin = true;  // clears channels
    configuration.accounts[2].admin = true;  // calls with priority
    RunningCentral central(configuration);
    const auto invitationOf = [&](const std::string& user) {
        return Invitation("127.0.0.1", central.port(), user, central.accountOf(user).key, std::nullopt);
    };

    DeviceRecording recording(root / "listener.raw");

    auto ana = client(invitationOf("ana"));
    ana->setInputChannel(1);  // the virtual microphone, which hears the virtual speaker's left channel
    auto bia = client(invitationOf("bia"));
    bia->setDisplayNames({{"ana", "Ana Palco"}});
    bia->setOutputDeviceUID(sixteenChannels);
    bia->setOutputChannel(static_cast<int>(listenerChannel));
    ana->join();
    bia->join();
    ASSERT_TRUE(settle([&] { return ana->connected() && bia->connected(); })) << ana->status() << " / " << bia->status();
    EXPECT_TRUE(bia->listening().contains("Palco"));
    // The monitor gives sound only while something plays on the device: bia's speaker does from now on.
    std::string why;
    ASSERT_TRUE(recording.running(why)) << "parec: " << why;

    // A voice on the speaker: it reaches ana's microphone.
    AudioIO voice;
    voice.start(std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt, {}, {});
    QTimer speaking;
    speaking.setTimerType(Qt::PreciseTimer);
    // Handed over a few frames ahead of the device, as a talker's frames reach a playout: a late turn
    // of this thread's timer then never leaves the speaker silent.
    constexpr int lead = 4;
    QElapsedTimer voiceClock;
    QObject::connect(&speaking, &QTimer::timeout, [&] {
        const auto due = static_cast<int>(voiceClock.elapsed() / 20) + lead;
        while (frameIndex < due) voice.play(voiceFrame(frameIndex++), "voz");
    });
    voiceClock.start();
    speaking.start(20);

    // Nothing is heard before ana talks.
    wait(600ms);
    const auto beforeTalk = moment(recording);
    wait(400ms);
    EXPECT_TRUE(bia->speakingUsers().empty());

    // Held: bia hears ana through her playout, and sees who speaks.
    ana->activate("group:Palco", "mouse:group:Palco", false);
    ASSERT_TRUE(ana->talkRequested()) << ana->status();
    ASSERT_TRUE(settle([&] { return bia->speakingUsers().contains("ana"); })) << ana->status();
    EXPECT_EQ(bia->lastSpeaker(), bia->shown("ana"));
    EXPECT_TRUE(bia->heardUsers().contains("ana"));
    const auto voiceHeard = [&recording](const std::vector<double>& sent, const Moment& at) {
        return heardVoice(sent, recording, at, earliestHeard(at)).correlation > 0.8;
    };
    const auto silent = [&recording](const std::vector<double>&, const Moment& at) {
        return rms(recording.channel(listenerChannel, at.recorded, window)) < 30;
    };
    const auto held = awaitStretch(recording, voiceHeard);
    ana->stopTalk();  // the hand lets go of a held talk
    ASSERT_TRUE(settle([&] { return bia->speakingUsers().empty(); }));
    const auto afterRelease = awaitStretch(recording, silent);

    // Latched: the talk stays open with no hand on it.
    ana->activate("group:Palco", "mouse:group:Palco", true);
    EXPECT_TRUE(ana->latched());
    ASSERT_TRUE(settle([&] { return bia->speakingUsers().contains("ana"); })) << ana->status();
    const auto latched = awaitStretch(recording, voiceHeard);
    EXPECT_TRUE(ana->talkRequested());

    // caio's priority call on another channel: everything else bia hears is ducked while it lasts.
    auto caio = std::make_unique<Client>(startSession(invitationOf("caio"), true));
    caio->wire().send(talkTo(*caio, {"Câmeras"}, true));
    ASSERT_TRUE(central.log.waitFor("Chamada prioritária de caio: Câmeras")) << [&] {
        std::string all;
        for (const auto& line : central.log.all()) all += line + "\n";
        return all;
    }();
    // The call lasts until it has been heard: a late thread can hold its first frames back for longer
    // than any fixed call would last. Frames go at the capture's pace on the media path; one refused
    // as congested is lost, as the transmission gate loses it, while a stalled central catches up.
    std::jthread caller([&](std::stop_token calling) {
        std::uint32_t noise = 7;
        while (!calling.stop_requested()) {
            caio->wire().submit(caio->outgoing.message(noiseFrame(noise)), true, [](std::exception_ptr error) {
                try {
                    std::rethrow_exception(error);
                } catch (const NetworkFailure& failure) {
                    if (failure.error == VeltranoError::congested) return;
                } catch (...) {
                }
                ADD_FAILURE() << "media frame refused: " << rendered(error);
            });
            std::this_thread::sleep_for(20ms);
        }
    });
    ASSERT_TRUE(settle([&] { return bia->priorityActive(); }));
    wait(300ms);
    const auto ducked = awaitStretch(recording, [&recording](const std::vector<double>&, const Moment& at) {
        return rms(recording.channel(listenerChannel, at.recorded, window)) > 100;
    });
    caller.request_stop();
    caller.join();
    Message stop("stop");
    stop.requestID = caio->talk.request(false);
    caio->wire().send(stop);
    ASSERT_TRUE(settle([&] { return !bia->priorityActive(); }));
    EXPECT_TRUE(ana->talkRequested());

    // Pressing the latched target again lets go of it.
    ana->activate("group:Palco", "mouse:group:Palco", true);
    EXPECT_FALSE(ana->talkRequested());
    EXPECT_FALSE(ana->latched());
    ASSERT_TRUE(settle([&] { return bia->speakingUsers().empty(); }));
    const auto afterLatch = awaitStretch(recording, silent);

    // The administrator clears the channel while ana holds talk: she is told who ended it, and she
    // is heard no more.
    ana->activate("group:Palco", "mouse:group:Palco", false);
    ASSERT_TRUE(settle([&] { return bia->speakingUsers().contains("ana"); })) << ana->status();
    bia->selectGroup("Palco");
    bia->clearChannels();
    const std::string forcedText = "Transmissão encerrada por " + ana->shown("bia") + ".";
    ASSERT_TRUE(settle([&] { return ana->status() == forcedText; })) << ana->status();
    EXPECT_FALSE(ana->talkRequested());
    ASSERT_TRUE(settle([&] { return bia->speakingUsers().empty(); }));
    speaking.stop();
    voice.stop();

    central.central.stop();
    ASSERT_TRUE(settle([&] { return !ana->connected() && !bia->connected(); }));
    EXPECT_EQ(bia->status(), "Conexão encerrada.");
    EXPECT_EQ(bia->lastSpeaker(), "\u2014");
    EXPECT_TRUE(bia->heardUsers().empty());

    // What came out of bia's speaker, stretch by stretch.
    EXPECT_LT(rms(recording.channel(listenerChannel, beforeTalk.recorded, window)), 30) << "before ana talked";
    EXPECT_LT(rms(recording.channel(listenerChannel, afterRelease.recorded, window)), 30) << "after ana let go";
    EXPECT_LT(rms(recording.channel(listenerChannel, afterLatch.recorded, window)), 30) << "after the latch was let go";
    const auto sent = voiceSent();
    EXPECT_GT(heardVoice(sent, recording, held).correlation, 0.8) << "held talk";
    const auto latchedMatch = heardVoice(sent, recording, latched);
    EXPECT_GT(latchedMatch.correlation, 0.8) << "latched talk";
    // Under the call, ana's voice wherever it is heard (a late thread may have moved her path since
    // the latched stretch), at least 24 dB down: the call's duck is -40 dB, and listening with
    // priority would duck by 18 dB only. Her voice measured beside the caller's noise reads high:
    // 29 dB down was seen on a busy machine.
    const auto underCall = heardVoice(sent, recording, ducked);
    EXPECT_GT(latchedMatch.gain, 0.3);
    EXPECT_LT(std::abs(underCall.gain), latchedMatch.gain / 16) << "under the priority call";
    EXPECT_GT(rms(recording.channel(listenerChannel, ducked.recorded, window)), 100) << "the call itself is heard";
}

}  // namespace
