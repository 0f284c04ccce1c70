// The application object's end while threads it never joins still post to the main thread. Each
// test makes and deletes application objects of its own, so this program has none of its own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "Patience.h"
#include "app/ApplicationEnd.h"
#include "app/Generation.h"

namespace veltrano {
namespace {

using namespace std::chrono_literals;

int argumentCount = 1;
char programName[] = "AppEndTests";
char* arguments[] = {programName, nullptr};

// Where the copies and moves of one argument are counted, and where one of them is held: the
// stand-in for a thread preempted on its way to the main thread.
struct Steps {
    std::mutex lock;  // guards every field below
    std::condition_variable changed;
    int taken = 0;
    int holdAt = 0;  // the step to hold at; 0: none
    bool holding = false;
    bool applicationGone = false;

    void step() {
        std::unique_lock guard(lock);
        if (++taken != holdAt) return;
        holding = true;
        changed.notify_all();
        // Until the application object has gone, or long enough to show that its end waited for us.
        changed.wait_for(guard, 1s, [this] { return applicationGone; });
    }
};

// An argument of a callback to the main thread that steps at each copy or move.
struct Stepping {
    explicit Stepping(std::shared_ptr<Steps> steps) : steps(std::move(steps)) {}
    Stepping(const Stepping& other) : steps(other.steps) { steps->step(); }
    Stepping(Stepping&& other) noexcept : steps(other.steps) { steps->step(); }
    Stepping& operator=(const Stepping&) = delete;
    Stepping& operator=(Stepping&&) = delete;

    std::shared_ptr<Steps> steps;
};

TEST(ApplicationEndTest, AThreadHeldOnItsWayToPostingAsTheApplicationObjectGoesReachesNothing) {
    auto* application = new QCoreApplication(argumentCount, arguments);
    QObject owner;
    std::atomic<int> arrived{0};
    const auto callback = onOwnerThread<Stepping>(&owner, [&arrived](QObject&, Stepping) { ++arrived; });

    // While the application object lives, the call arrives; its last step before it is queued is
    // the one to hold.
    auto steps = std::make_shared<Steps>();
    callback(Stepping(steps));
    const int last = steps->taken;
    ASSERT_GT(last, 0);
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(arrived.load(), 1);

    {
        std::lock_guard guard(steps->lock);
        steps->taken = 0;
        steps->holdAt = last;
    }
    std::thread late([&] { callback(Stepping(steps)); });
    {
        std::unique_lock guard(steps->lock);
        ASSERT_TRUE(steps->changed.wait_for(guard, testing::patience, [&] { return steps->holding; }));
    }
    delete application;
    {
        std::lock_guard guard(steps->lock);
        steps->applicationGone = true;
    }
    steps->changed.notify_all();
    late.join();

    // The process's next application object (the next window, the next test) gets nothing of it.
    QCoreApplication next(argumentCount, arguments);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(arrived.load(), 1);
}

TEST(ApplicationEndTest, TheEndWaitsForLingeringThreadsOnlyForTheTimeItGives) {
    std::promise<void> release;
    LingeringThreads::start("veltrano.linger", [held = release.get_future().share()] { held.wait(); });
    EXPECT_FALSE(LingeringThreads::waitUntilNoneLeft(100ms));
    release.set_value();
    EXPECT_TRUE(LingeringThreads::waitUntilNoneLeft(std::chrono::duration_cast<std::chrono::milliseconds>(testing::patience)));
}

}  // namespace
}  // namespace veltrano
