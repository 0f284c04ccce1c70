#include "audio/Playout.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "core/Samples.h"

namespace veltrano {
namespace {

Bytes playoutFrame(std::int16_t value) {
    Bytes frame(AudioFrame::bytes);
    for (int i = 0; i < AudioFrame::samples; ++i) samples::store(frame.data() + 2 * i, value);
    return frame;
}

// Built with a stream: gcc 12 warns falsely on a literal plus std::to_string.
std::string named(const char* prefix, int n) {
    std::ostringstream name;
    name << prefix << n;
    return name.str();
}

// The mixer rendered as the audio server would, one 20 ms frame of mono samples at a time.
std::vector<std::int16_t> render(Mixer& mixer, std::size_t frames = AudioFrame::samples) {
    std::vector<std::int16_t> out(frames * mixer.channels());
    mixer.render(out.data(), frames);
    return out;
}

struct PlayoutTest : ::testing::Test {
    Mixer mixer;
    PlayoutPolicy policy;  // minimum 0: the target starts at 2 frames at zero jitter
    Playout playout{mixer, &policy};
    double now = 100;

    void arrive(const std::string& source, std::int16_t value = 1000) {
        playout.play(playoutFrame(value), source, now);
        now += 0.02;
    }
    // Frames until the speaker plays.
    void talk(const std::string& source, std::int16_t value = 1000) {
        for (int i = 0; i < 30 && !(playout.speaker(source) && playout.speaker(source)->playing); ++i)
            arrive(source, value);
        ASSERT_TRUE(playout.speaker(source)->playing);
    }
};

TEST_F(PlayoutTest, HoldsFramesUntilTheTargetThenPlays) {
    arrive("ana");
    auto state = playout.speaker("ana");
    ASSERT_TRUE(state);
    const int target = state->target;
    ASSERT_GE(target, 2);
    for (int i = 1; i < target; ++i) {
        EXPECT_FALSE(playout.speaker("ana")->playing);
        EXPECT_EQ(render(mixer)[0], 0);
        arrive("ana");
    }
    state = playout.speaker("ana");
    EXPECT_TRUE(state->playing);
    EXPECT_EQ(state->queued, target);
    EXPECT_EQ(state->waiting, 0u);
    // Mixed at 0.7 of full volume.
    EXPECT_EQ(render(mixer)[0], 700);
    playout.collect();
    EXPECT_EQ(playout.speaker("ana")->queued, target - 1);
}

TEST_F(PlayoutTest, AFewFramesThatNeverReachTheTargetPlayAfterTheStartTimeout) {
    arrive("ana");
    const auto timeout = 0.02 * playout.speaker("ana")->target + 0.02;
    const double last = now - 0.02;
    playout.tick(last + timeout - 0.005);
    EXPECT_FALSE(playout.speaker("ana")->playing);
    playout.tick(last + timeout + 0.005);
    EXPECT_TRUE(playout.speaker("ana")->playing);
    EXPECT_EQ(render(mixer)[0], 700);
}

TEST_F(PlayoutTest, ABacklogAtTheLimitIsDroppedAndBufferingStartsAgain) {
    // Frames arrive but are never rendered: the backlog grows until the limit resets the speaker.
    arrive("ana", 2000);
    bool reset = false;
    for (int i = 0; i < 40 && !reset; ++i) {
        const auto before = *playout.speaker("ana");
        const int backlog = before.queued + static_cast<int>(before.waiting);
        arrive("ana", 3000);
        const auto after = *playout.speaker("ana");
        if (backlog >= before.limit) {
            reset = true;
            EXPECT_EQ(after.queued, 0);
            EXPECT_EQ(after.waiting, 1u);
            EXPECT_FALSE(after.playing);
        } else {
            EXPECT_EQ(after.queued + static_cast<int>(after.waiting), backlog + 1);
        }
    }
    ASSERT_TRUE(reset);
    // Nothing of the old backlog is heard after the reset; the new frames are.
    EXPECT_EQ(render(mixer)[0], 0);
    while (!playout.speaker("ana")->playing) arrive("ana", 3000);
    EXPECT_EQ(render(mixer)[0], 2100);
}

TEST_F(PlayoutTest, AnIdleSpeakerStopsAfterItsLastFrameAndKeepsItsPlayer) {
    talk("ana");
    const int queued = playout.speaker("ana")->queued;
    for (int i = 0; i < queued; ++i) render(mixer);
    playout.collect();
    EXPECT_FALSE(playout.speaker("ana")->playing);
    EXPECT_EQ(playout.speaker("ana")->queued, 0);
    EXPECT_EQ(playout.freePlayers(), static_cast<std::size_t>(Mixer::players - 1));
}

TEST_F(PlayoutTest, IdleSpeakersGiveTheirPlayersToNewSourcesAfterSixtyFour) {
    // 63 sources that spoke once and went quiet (played out), one that is still talking.
    talk("talking");
    for (int s = 0; s < Mixer::players - 1; ++s) {
        arrive(named("quiet", s));
        playout.tick(now + 1);  // past the start timeout: played out
    }
    now += 1;
    for (int i = 0; i < 3; ++i) render(mixer);
    playout.collect();
    talk("talking");
    EXPECT_EQ(playout.freePlayers(), 0u);
    ASSERT_EQ(playout.speakerCount(), static_cast<std::size_t>(Mixer::players));

    // The 65th source is heard: it takes the longest-idle speaker's player.
    talk("newcomer", 500);
    EXPECT_TRUE(playout.speaker("newcomer")->playing);
    EXPECT_FALSE(playout.speaker("quiet0"));
    EXPECT_TRUE(playout.speaker("talking")->playing);
    // Many more newcomers: each one is heard, and the talking speaker is never cut.
    for (int s = 0; s < 100; ++s) {
        const auto guest = named("guest", s);
        arrive(guest);
        ASSERT_TRUE(playout.speaker(guest)) << s;
        playout.tick(now + 1);
        EXPECT_TRUE(playout.speaker(guest)->playing);
        now += 1;
        for (int i = 0; i < 3; ++i) render(mixer);
        playout.collect();
        talk("talking");
        ASSERT_TRUE(playout.speaker("talking")) << s;
    }
}

TEST_F(PlayoutTest, ASourceThatFindsEverySpeakerBusyIsDropped) {
    for (int s = 0; s < Mixer::players; ++s) arrive(named("s", s));  // all waiting
    arrive("late");
    EXPECT_FALSE(playout.speaker("late"));
}

TEST_F(PlayoutTest, FramesOfAnotherSizeMakeNoSpeaker) {
    playout.play(Bytes(1919), "a", now);
    playout.play(Bytes(1921), "b", now);
    EXPECT_EQ(playout.speakerCount(), 0u);
}

// A talker on the device's own pace whose frames come in bursts, or a device that reads two frames
// at a time: the backlog swings, but never stays above its target, so nothing is trimmed or reset.
TEST_F(PlayoutTest, ABacklogThatSwingsAtTheTalkersPaceLosesNothing) {
    struct Case {
        int burst;       // frames that arrive together, every burst × 20 ms
        int readFrames;  // frames the device reads at once, every readFrames × 20 ms
    };
    const Case cases[] = {{5, 1}, {1, 2}, {3, 2}, {2, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "bursts of " << c.burst << ", reads of " << c.readFrames);
        Mixer device;
        Playout swinging{device, &policy};
        for (int step = 1; step <= 3000; ++step) {  // 60 s
            if (step % c.burst == 0)
                for (int i = 0; i < c.burst; ++i) swinging.play(playoutFrame(1000), "ana", now);
            if (step % c.readFrames == 0) render(device, AudioFrame::samples * static_cast<std::size_t>(c.readFrames));
            swinging.tick(now);
            now += 0.02;
        }
        EXPECT_EQ(swinging.dropped(), 0u);
        EXPECT_EQ(swinging.resets(), 0u);
    }
}

TEST(Mixer, WritesTheMixIntoItsChannelOnlyAndMutesAtZeroVolume) {
    Mixer mixer;
    mixer.setChannelMap({-1, 0, -1, -1});
    mixer.schedule(5, 1, playoutFrame(10000));
    mixer.start(5);
    const auto out = render(mixer, 4);
    EXPECT_EQ(out, (std::vector<std::int16_t>{0, 7000, 0, 0, 0, 7000, 0, 0, 0, 7000, 0, 0, 0, 7000, 0, 0}));

    mixer.setVolume(0);
    EXPECT_EQ(render(mixer, 1), (std::vector<std::int16_t>{0, 0, 0, 0}));
}

TEST(Mixer, SumsPlayersAndClips) {
    Mixer mixer;
    for (int p : {0, 1}) {
        mixer.schedule(p, 1, playoutFrame(30000));
        mixer.start(p);
    }
    EXPECT_EQ(render(mixer, 1)[0], 32767);
}

}  // namespace
}  // namespace veltrano
