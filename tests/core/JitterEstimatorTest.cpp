/*
 * Feeds chosen arrival times to the jitter estimator and checks how many 20 ms frames it wants
 * buffered. It tracks a slow average of how far gaps stray from 20 ms, and a large gap as a spike
 * that fades with time. Both can raise target(), and so can the minimum in a PlayoutPolicy. No
 * real clock is involved.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/JitterEstimator.h"

using veltrano::JitterEstimator;
using veltrano::PlayoutPolicy;
using veltrano::VoiceProcessingMode;
using veltrano::VoiceProcessingPolicy;

namespace {

// Arrivals every 20 ms from first (exclusive) to first + seconds.
void regularFrames(JitterEstimator& estimator, double first, double seconds) {
    // Rounded, because the quotient may land just below a whole number.
    const int count = static_cast<int>(std::lround(seconds / 0.02));
    for (int i = 1; i <= count; ++i) estimator.arrival(first + i * 0.02);
}

TEST(JitterEstimatorTest, NewEstimatorWaitsThreeFrames) {
    const JitterEstimator estimator;
    EXPECT_EQ(estimator.target(), 3);
    EXPECT_EQ(estimator.limit(), 11);
    EXPECT_DOUBLE_EQ(estimator.startTimeout(), 0.08);
    EXPECT_EQ(estimator.jitter(), 0.01);
    EXPECT_EQ(estimator.spike(), 0);
}

TEST(JitterEstimatorTest, RegularFramesBringTheTargetDownToTwo) {
    JitterEstimator estimator;
    // The first arrival has no gap before it, so eight arrivals give seven updates, each taking
    // off a sixteenth: 0.01 * (15/16)^7 is about 0.0064.
    for (int frame = 1; frame <= 8; ++frame) {
        estimator.arrival(frame * 0.02);
        EXPECT_EQ(estimator.target(), frame < 8 ? 3 : 2) << "frame " << frame;
    }
    EXPECT_NEAR(estimator.jitter(), 0.0064, 0.00005);
    EXPECT_EQ(estimator.spike(), 0);
}

struct GapCase {
    const char* name;
    double gap;  // seconds after one first arrival
    double jitter;
    double spike;
    int target;

    friend void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }
};

class JitterGapTest : public ::testing::TestWithParam<GapCase> {};

// The average moves by a sixteenth of the difference: a gap of 0.06 is 0.04 off, so 0.01 + (0.04 -
// 0.01) / 16 = 0.011875. A gap of 0.3 feeds only the spike, and 0.3 / 0.02 = 15 frames. A gap of 2
// s counts as a pause and feeds neither.
TEST_P(JitterGapTest, OneGapFromANewEstimator) {
    JitterEstimator estimator;
    estimator.arrival(100);
    estimator.arrival(100 + GetParam().gap);
    EXPECT_NEAR(estimator.jitter(), GetParam().jitter, 1e-12);
    EXPECT_NEAR(estimator.spike(), GetParam().spike, 1e-12);
    EXPECT_EQ(estimator.target(), GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JitterGapTest,
    ::testing::Values(GapCase{"smallSpike", 0.06, 0.011875, 0.06, 3},
                    GapCase{"spikeIsNotJitter", 0.3, 0.01, 0.3, 15},
                    GapCase{"spikeCappedAtHalfASecond", 1, 0.01, 0.5, 25},
                    GapCase{"pauseIsNoSpike", 2, 0.01, 0, 3},
                    GapCase{"sameInstantFeedsJitter", 0, 0.010625, 0, 3},
                    GapCase{"timeGoingBackChangesNothing", -0.5, 0.01, 0, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JitterEstimatorTest, SpikeDecaysOverThreeSeconds) {
    JitterEstimator estimator;
    estimator.arrival(0);
    estimator.arrival(0.3);
    ASSERT_EQ(estimator.target(), 15);
    regularFrames(estimator, 0.3, 3);
    // Three seconds are one time constant, so the spike falls to about 0.110, or 5.5 frames, which
    // rounds up to 6.
    EXPECT_NEAR(estimator.spike(), 0.3 * std::exp(-1.0), 1e-9);
    EXPECT_EQ(estimator.target(), 6);
}

TEST(JitterEstimatorTest, PauseOnlyDecaysTheSpike) {
    JitterEstimator estimator;
    estimator.arrival(0);
    estimator.arrival(0.3);
    const double jitter = estimator.jitter();
    estimator.arrival(2.3);
    EXPECT_EQ(estimator.jitter(), jitter);
    EXPECT_NEAR(estimator.spike(), 0.3 * std::exp(-2.0 / 3), 1e-12);
    // A very long pause decays no further than a minute's worth.
    estimator.arrival(1000);
    EXPECT_NEAR(estimator.spike(), 0.3 * std::exp(-2.0 / 3) * std::exp(-20.0), 1e-15);
}

TEST(JitterEstimatorTest, BackwardsTimeIsRecordedAsTheLatest) {
    JitterEstimator estimator;
    estimator.arrival(0);
    estimator.arrival(0.3);
    // Going back changes neither value but becomes the new reference time. Otherwise, after a
    // clock stepped back, frames would count as backwards until it had caught up.
    estimator.arrival(0.2);
    EXPECT_EQ(estimator.spike(), 0.3);
    estimator.arrival(0.22);  // 20 ms after the backwards time, not 80 ms before the latest
    EXPECT_NEAR(estimator.jitter(), 0.01 - 0.01 / 16, 1e-12);
    EXPECT_EQ(estimator.spike(), 0.3 * std::exp(-0.02 / 3));
    estimator.arrival(0.22);  // no time passed: no decay
    EXPECT_EQ(estimator.spike(), 0.3 * std::exp(-0.02 / 3));
}

TEST(JitterEstimatorTest, ParticipantMinimumRaisesTheTarget) {
    PlayoutPolicy policy;
    // The estimator reads the policy through this pointer whenever it is asked, so each
    // setMinimum() below shows at once and the policy has to outlive it.
    const JitterEstimator estimator(&policy);
    const struct {
        double milliseconds;
        int target;
    } cases[] = {{0, 3}, {100, 5}, {110, 6}, {500, 25}, {750, 25}, {60, 3}};
    // The minimum rounds up to whole frames: 110 / 20 = 5.5 gives 6. With 0 or 60 the result is
    // still 3, and 750 counts as 500, hence 25.
    for (const auto& c : cases) {
        policy.setMinimum(c.milliseconds);
        EXPECT_EQ(estimator.target(), c.target) << c.milliseconds;
        EXPECT_EQ(estimator.limit(), c.target + 8) << c.milliseconds;
    }
    EXPECT_EQ(JitterEstimator().target(), 3);
}

TEST(PlayoutPolicyTest, MinimumIsClamped) {
    PlayoutPolicy policy;
    EXPECT_EQ(policy.minimumMilliseconds(), 0);
    const struct {
        double set, stored;
    } cases[] = {{750, 500}, {-5, 0}, {std::numeric_limits<double>::quiet_NaN(), 0},
                 {std::numeric_limits<double>::infinity(), 0}, {120, 120}};
    // Infinity becomes 0, as NaN does, and not the upper limit of 500.
    for (const auto& c : cases) {
        policy.setMinimum(c.set);
        EXPECT_EQ(policy.minimumMilliseconds(), c.stored) << c.set;
    }
    // Both calls must return the same object, or a minimum set in one place would not be seen in
    // another.
    EXPECT_EQ(&PlayoutPolicy::shared(), &PlayoutPolicy::shared());
}

TEST(VoiceProcessingPolicyTest, StartsAutomaticAndKeepsTheChoice) {
    VoiceProcessingPolicy policy;
    EXPECT_EQ(policy.mode(), VoiceProcessingMode::automatic);
    policy.setMode(VoiceProcessingMode::on);
    EXPECT_EQ(policy.mode(), VoiceProcessingMode::on);
    EXPECT_EQ(&VoiceProcessingPolicy::shared(), &VoiceProcessingPolicy::shared());
}

}  // namespace
