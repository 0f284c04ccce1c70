/*
 * Drives the reconnect logic on a clock moved by hand, so waits of up to 30 seconds take no real
 * time. A test reports failed() or succeeded(), looks at the attempt pending in the
 * ManualScheduler, then advances the clock to see whether connect fires. An attempt is scheduled
 * only when the connection is both enabled and wanted, which takes setEnabled(true) and begin().
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/AutomaticConnection.h"
#include "core/ManualScheduler.h"

using namespace std::chrono_literals;
using veltrano::AutomaticConnection;
using veltrano::testing::ManualScheduler;

namespace {

constexpr std::uint64_t oneSecond = 1'000'000'000;

struct Harness {
    // Declared before connection, which cancels its pending attempt here when destroyed; members
    // are destroyed in reverse order.
    ManualScheduler scheduler;
    AutomaticConnection connection{oneSecond, scheduler};
    int connects = 0;
    std::vector<int> waits;

    // The callbacks capture this, so a Harness must stay where it was built.
    Harness() {
        connection.connect = [this] { ++connects; };
        connection.waiting = [this](int seconds) { waits.push_back(seconds); };
        connection.setEnabled(true);
        connection.begin();
    }
};

TEST(AutomaticConnectionTest, DelaysGrowToThirtySecondsAndStayThere) {
    Harness h;
    // The delay doubles up to 16, then stops at 30 instead of 32.
    const int expected[] = {2, 4, 8, 16, 30, 30, 30};
    for (int seconds : expected) {
        h.connection.failed();
        // An ASSERT, because pendingDelay() reads the first pending entry and needs one to exist.
        ASSERT_EQ(h.scheduler.pendingCount(), 1u);
        EXPECT_EQ(h.scheduler.pendingDelay(), std::chrono::seconds(seconds));
        int before = h.connects;
        h.scheduler.advance(std::chrono::seconds(seconds) - 1ns);
        EXPECT_EQ(h.connects, before) << "attempt came early";
        h.scheduler.advance(1ns);
        EXPECT_EQ(h.connects, before + 1);
    }
    EXPECT_EQ(h.waits, std::vector<int>(std::begin(expected), std::end(expected)));
    EXPECT_EQ(h.connection.attempts(), 7);
}

TEST(AutomaticConnectionTest, RepeatedFailuresDuringOneWaitCountOnce) {
    Harness h;
    h.connection.failed();
    // Counting this too would make two reports of one broken connection lengthen the delay twice.
    h.connection.failed();
    EXPECT_EQ(h.connection.attempts(), 1);
    EXPECT_EQ(h.scheduler.pendingCount(), 1u);
    h.scheduler.advance(2s);
    EXPECT_EQ(h.connects, 1);
}

TEST(AutomaticConnectionTest, NothingScheduledWhenOffOrNotWanted) {
    ManualScheduler scheduler;
    AutomaticConnection connection(oneSecond, scheduler);
    connection.begin();
    connection.failed();  // not enabled
    connection.setEnabled(true);
    connection.stop();
    connection.failed();  // not wanted
    EXPECT_EQ(connection.attempts(), 0);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(AutomaticConnectionTest, SuccessResetsTheDelay) {
    Harness h;
    for (int i = 0; i < 3; ++i) {
        h.connection.failed();
        h.scheduler.advance(1min);
    }
    h.connection.succeeded();
    h.connection.failed();
    // Without the reset, a fourth failure would wait 16 s.
    EXPECT_EQ(h.scheduler.pendingDelay(), 2s);
}

// Each case interrupts a 2 s wait. begin() and switching off and on drop the attempt but keep the
// count of 1, so the next failure waits 4 s. succeeded() clears the count; stop() also ends the
// wish to connect, so nothing is scheduled.
TEST(AutomaticConnectionTest, CancellationsNeverConnect) {
    struct Case {
        const char* name;
        void (*interrupt)(AutomaticConnection&);
        int attemptsAfter;
        int nextDelay;  // seconds after the next failure; 0: nothing scheduled
    };
    const Case cases[] = {
        {"begin", [](AutomaticConnection& c) { c.begin(); }, 1, 4},
        {"disable", [](AutomaticConnection& c) { c.setEnabled(false); c.setEnabled(true); }, 1, 4},
        {"stop", [](AutomaticConnection& c) { c.stop(); }, 0, 0},
        {"succeeded", [](AutomaticConnection& c) { c.succeeded(); }, 0, 2},
    };
    for (const auto& c : cases) {
        Harness h;
        h.connection.failed();
        c.interrupt(h.connection);
        h.scheduler.advance(1min);
        EXPECT_EQ(h.connects, 0) << c.name;
        EXPECT_EQ(h.connection.attempts(), c.attemptsAfter) << c.name;
        h.connection.failed();
        if (c.nextDelay == 0) {
            EXPECT_EQ(h.scheduler.pendingCount(), 0u) << c.name;
        } else {
            EXPECT_EQ(h.scheduler.pendingDelay(), std::chrono::seconds(c.nextDelay)) << c.name;
        }
    }
}

TEST(AutomaticConnectionTest, ShortSecondShortensTheWait) {
    ManualScheduler scheduler;
    // The first argument is the length of a second in nanoseconds, so the first wait is two units
    // of 1 ms.
    AutomaticConnection connection(1'000'000, scheduler);
    connection.setEnabled(true);
    connection.begin();
    connection.failed();
    EXPECT_EQ(scheduler.pendingDelay(), 2ms);
}

TEST(AutomaticConnectionTest, DestroyedOwnerCancelsItsAttempt) {
    ManualScheduler scheduler;
    int connects = 0;
    {
        AutomaticConnection connection(oneSecond, scheduler);
        connection.connect = [&] { ++connects; };
        connection.setEnabled(true);
        connection.begin();
        connection.failed();
    }
    // An action left behind could run on a connection that no longer exists.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    scheduler.advance(1min);
    EXPECT_EQ(connects, 0);
}

}  // namespace
