/*
 * Checks how speech is detected in audio frames and how current speakers are tracked.
 * VoiceActivity decides whether a frame holds a signal and remembers when each speaker was last
 * heard; ReceivedVoiceActivity takes whole frames, skips the silent ones and also keeps the latest
 * speaker. Times are passed in as plain numbers, so expiry is tested without waiting. The last
 * test runs receive() and snapshot() on two threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/AudioFrame.h"
#include "core/VoiceActivity.h"

using veltrano::AudioFrame;
using veltrano::Bytes;
using veltrano::ReceivedVoiceActivity;
using veltrano::VoiceActivity;

namespace {

// With one value in each sample, the average magnitude and the RMS both equal its absolute value,
// so a case can state its level directly.
Bytes voiceFrame(std::int16_t value) { return AudioFrame::dataOf(std::vector<std::int16_t>(AudioFrame::samples, value)); }

using Names = std::set<std::string>;

TEST(VoiceActivityTest, SignalThreshold) {
    Bytes halfLoud = voiceFrame(0);
    for (int i = 0; i < AudioFrame::samples / 2; ++i) {
        // The low byte comes first: FF 7F is 0x7FFF, or 32767. The first half of the frame is at
        // full scale and the rest stays zero.
        halfLoud[2 * i] = 0xFF;
        halfLoud[2 * i + 1] = 0x7F;
    }
    // The odd-length frame is full of loud bytes and still counts as no signal, while a frame of a
    // single sample is accepted. That sample is -32768, whose magnitude does not fit in 16 bits,
    // so the level has to be computed in a wider type.
    const struct {
        const char* name;
        Bytes frame;
        bool signal;
    } cases[] = {
        {"empty", {}, false},
        {"singleByte", {0xFF}, false},
        {"oddLengthLoud", Bytes(AudioFrame::bytes + 1, 0x7F), false},
        {"zeros", voiceFrame(0), false},
        {"justBelow", voiceFrame(131), false},
        {"justBelowNegative", voiceFrame(-131), false},
        {"atThreshold", voiceFrame(132), true},
        {"atThresholdNegative", voiceFrame(-132), true},
        {"halfFullScale", halfLoud, true},
        {"oneSample", AudioFrame::dataOf(std::vector<std::int16_t>{-32768}), true},
    };
    for (const auto& c : cases) EXPECT_EQ(VoiceActivity::containsSignal(c.frame), c.signal) << c.name;
}

TEST(VoiceActivityTest, SpeakerIsActiveJustUnderFortyFiveHundredths) {
    VoiceActivity activity;
    activity.record("Ana", 2);
    EXPECT_EQ(activity.active(2.449), Names{"Ana"});
    EXPECT_EQ(activity.active(2.45), Names{});
    // The prune forgot her: even an earlier time no longer finds her.
    EXPECT_EQ(activity.active(2), Names{});
}

// A sender naming a new speaker in every frame: between two polls no more than the bound is kept,
// and the one that gives way is the one heard least recently, never one just heard.
TEST(VoiceActivityTest, ANewSpeakerBeyondTheBoundTakesThePlaceOfTheQuietest) {
    VoiceActivity activity;
    const auto name = [](std::size_t i) { return "s" + std::to_string(i); };
    for (std::size_t i = 0; i < VoiceActivity::mostSpeakers; ++i) activity.record(name(i), 1 + 0.001 * static_cast<double>(i));
    activity.record(name(0), 1.3);  // heard again: nobody goes
    activity.record("Ana", 1.31);   // takes the place of s1, now the quietest
    // s1 was heard at 1.001 and is only 0.309 old here, well under 0.45, so its absence shows that
    // it was displaced and not that it expired.
    const auto active = activity.active(1.31);
    EXPECT_EQ(active.size(), VoiceActivity::mostSpeakers);
    EXPECT_TRUE(active.contains("Ana"));
    EXPECT_TRUE(active.contains(name(0)));
    EXPECT_FALSE(active.contains(name(1)));

    ReceivedVoiceActivity received;
    // All these frames carry the time 5, so age cannot tell the speakers apart, and the newest
    // name must still be kept.
    for (int i = 0; i < 20000; ++i) received.receive(voiceFrame(1000), "n" + std::to_string(i), 5);
    const auto snapshot = received.snapshot(5);
    EXPECT_EQ(snapshot.speakers.size(), VoiceActivity::mostSpeakers);
    EXPECT_TRUE(snapshot.speakers.contains("n19999"));
    EXPECT_EQ(snapshot.latest, "n19999");
}

TEST(ReceivedVoiceActivityTest, SilentFramesChangeNothing) {
    ReceivedVoiceActivity received;
    received.receive(voiceFrame(131), "Ana", 1);
    EXPECT_EQ(received.snapshot(1), (ReceivedVoiceActivity::Snapshot{}));
}

TEST(ReceivedVoiceActivityTest, LatestSpeakerOutlivesActivity) {
    ReceivedVoiceActivity received;
    received.receive(voiceFrame(1000), "Ana", 1);
    received.receive(voiceFrame(1000), "Bia", 1.1);
    received.receive(voiceFrame(1000), "Ana", 1.2);
    received.receive(voiceFrame(0), "Bia", 1.3);
    // The silent frame at 1.3 neither makes Bia the latest nor renews her time of 1.1. At 1.56 she
    // is therefore 0.46 old and gone, while Ana, heard at 1.2, is 0.36 old and stays.
    EXPECT_EQ(received.snapshot(1.3), (ReceivedVoiceActivity::Snapshot{{"Ana", "Bia"}, "Ana"}));
    EXPECT_EQ(received.snapshot(1.56), (ReceivedVoiceActivity::Snapshot{{"Ana"}, "Ana"}));
    EXPECT_EQ(received.snapshot(2), (ReceivedVoiceActivity::Snapshot{{}, "Ana"}));
}

// The receive loop feeds while the main thread polls; every snapshot must be a consistent state.
TEST(ReceivedVoiceActivityTest, FeedingAndPollingFromTwoThreads) {
    ReceivedVoiceActivity received;
    const Bytes loud = voiceFrame(1000);
    const std::vector<std::string> speakers{"Ana", "Bia", "Caio"};
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        for (int i = 0; i < 20000; ++i) received.receive(loud, speakers[i % 3], i * 0.001);
        done = true;
    });
    int polls = 0;
    // The second condition guarantees one poll even if the feeder finishes before this loop
    // starts.
    while (!done || polls == 0) {
        const auto snapshot = received.snapshot(10);
        if (snapshot.latest) {
            // Frames arrive in rising time order, so the latest speaker is the last to expire:
            // either it is still in the set or the set is empty. The empty case is normal here,
            // because polling at 10 drops whatever was heard at 9.55 or earlier.
            EXPECT_TRUE(snapshot.speakers.count(*snapshot.latest) || snapshot.speakers.empty());
        }
        ++polls;
    }
    feeder.join();
    // The last three frames, at 19.997 to 19.999, come from Caio, Ana and Bia. 19999 % 3 is 1,
    // which makes Bia the latest. The join above ensures that they have been received.
    EXPECT_EQ(received.snapshot(19.999), (ReceivedVoiceActivity::Snapshot{{"Ana", "Bia", "Caio"}, "Bia"}));
}

}  // namespace
