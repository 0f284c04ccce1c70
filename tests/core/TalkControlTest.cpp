/*
 * Checks the two halves of push-to-talk: PTTGesture, which turns presses and releases from several
 * input sources into one held target, and TalkControl, which decides from numbered requests and
 * acknowledgements whether talk is on. The gesture cases are a table of steps played into a new
 * gesture, with only the final state compared. The TalkControl tests pass the revision returned by
 * request() back to acknowledge(), since an answer counts only for the newest request.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/PTTGesture.h"
#include "core/TalkControl.h"

using veltrano::PTTGesture;
using veltrano::TalkControl;

namespace {

// A release is identified by its source alone, and stop uses neither string, so the table leaves
// the unused ones empty.
struct GestureStep {
    enum { press, release, stop } action;
    std::string target;  // press only
    std::string source;
    bool latch = false;
};

struct GestureCase {
    const char* name;
    std::vector<GestureStep> steps;
    std::optional<std::string> target;
    std::optional<std::string> source;
    bool latched;

    // GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
    // raw bytes of the struct.
    friend void PrintTo(const GestureCase& c, std::ostream* os) { *os << c.name; }
};

class GestureTest : public ::testing::TestWithParam<GestureCase> {};

TEST_P(GestureTest, EndsInExpectedState) {
    PTTGesture gesture;
    for (const auto& step : GetParam().steps) {
        switch (step.action) {
        case GestureStep::press: gesture.press(step.target, step.source, step.latch); break;
        case GestureStep::release: gesture.release(step.source); break;
        case GestureStep::stop: gesture.stop(); break;
        }
    }
    EXPECT_EQ(gesture.target(), GetParam().target);
    EXPECT_EQ(gesture.source(), GetParam().source);
    EXPECT_EQ(gesture.latched(), GetParam().latched);
}

using G = GestureStep;
// A second press on the same target depends on the first. If that one was latched, the press ends
// the hold; if not, it takes the hold over with its own source and latch, so key:49 followed by a
// latching mouse:ptt ends latched under mouse:ptt. The last argument supplies the test names,
// which must be unique and limited to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, GestureTest,
    ::testing::Values(
        GestureCase{"releaseFromOtherSourceKeepsHold",
                    {{G::press, "ptt", "key:49"}, {G::release, "", "mouse:ptt"}}, "ptt", "key:49", false},
        GestureCase{"releaseFromSameSourceClears",
                    {{G::press, "ptt", "key:49"}, {G::release, "", "mouse:ptt"}, {G::release, "", "key:49"}},
                    std::nullopt, std::nullopt, false},
        GestureCase{"latchedIgnoresRelease",
                    {{G::press, "ptt", "key:49", true}, {G::release, "", "key:49"}}, "ptt", "key:49", true},
        GestureCase{"latchedEndsOnSecondPressFromAnySource",
                    {{G::press, "ptt", "key:49", true}, {G::press, "ptt", "mouse:ptt"}},
                    std::nullopt, std::nullopt, false},
        GestureCase{"newTargetTakesOverFromLatch",
                    {{G::press, "ptt", "key:49", true}, {G::press, "priority", "mouse:priority"}},
                    "priority", "mouse:priority", false},
        GestureCase{"releaseWithNothingHeld", {{G::release, "", "key:49"}}, std::nullopt, std::nullopt, false},
        GestureCase{"stopClearsLatch", {{G::press, "group:Palco", "remote:default", true}, {G::stop, "", ""}},
                    std::nullopt, std::nullopt, false},
        GestureCase{"unlatchedSameTargetPressReplacesSource",
                    {{G::press, "ptt", "key:49"}, {G::press, "ptt", "mouse:ptt", true}}, "ptt", "mouse:ptt", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TalkControlTest, StaleAcknowledgementIsIgnored) {
    TalkControl control;
    EXPECT_EQ(control.request(true), 1u);
    EXPECT_EQ(control.request(false), 2u);
    // Revision 2 has replaced revision 1, so the late confirmation of the first request must not
    // switch talk on after the user has let go.
    EXPECT_FALSE(control.acknowledge(1, true));
    EXPECT_FALSE(control.transmitting());
    EXPECT_TRUE(control.acknowledge(2, false));
    EXPECT_FALSE(control.transmitting());
}

TEST(TalkControlTest, AcknowledgementMustMatchRequestedState) {
    TalkControl control;
    auto revision = control.request(true);
    // The revision is current but the state differs from the one requested. The mismatch does not
    // use up the revision: the matching answer that follows is still accepted.
    EXPECT_FALSE(control.acknowledge(revision, false));
    EXPECT_FALSE(control.transmitting());
    EXPECT_TRUE(control.acknowledge(revision, true));
    EXPECT_TRUE(control.transmitting());
    // A new request withdraws the acknowledged talk until the central confirms again.
    control.request(true);
    EXPECT_FALSE(control.transmitting());
}

TEST(TalkControlTest, RevisionWrapsToZero) {
    // 2^64 requests cannot be walked; the record is trivially copyable with the revision as its
    // first member, so the test places it at the largest value directly.
    static_assert(std::is_trivially_copyable_v<TalkControl> && std::is_standard_layout_v<TalkControl>);
    TalkControl control;
    const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    std::memcpy(static_cast<void*>(&control), &largest, sizeof largest);
    // Confirms that the bytes landed in the revision. If another member came first, the test would
    // stop here instead of checking the wrong thing.
    ASSERT_EQ(control.revision(), largest);
    // Unsigned arithmetic carries the largest value plus one to 0, which is handed out as an
    // ordinary revision before counting goes on with 1.
    EXPECT_EQ(control.request(false), 0u);
    EXPECT_EQ(control.request(true), 1u);
}

}  // namespace
