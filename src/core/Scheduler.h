#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace veltrano {

// Delayed work on the owner's own thread. The application gives a timer of its event loop;
// tests give a manual clock so nothing sleeps.
class Scheduler {
public:
    using Token = std::uint64_t;

    virtual ~Scheduler() = default;
    // Runs the action once after the delay unless cancelled first; tokens are never 0.
    virtual Token schedule(std::chrono::nanoseconds delay, std::function<void()> action) = 0;
    // Cancelling an unknown or already-run token does nothing.
    virtual void cancel(Token token) = 0;
};

}  // namespace veltrano
