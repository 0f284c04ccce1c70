#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace veltrano {

// Runs `action` once on a thread of its own when `after` has passed, unless the watchdog is
// destroyed first. The destructor waits for a running action, so whatever the action touches must
// outlive the watchdog.
class Watchdog {
public:
    Watchdog(std::chrono::milliseconds after, std::function<void()> action)
        : thread_([after, action = std::move(action)](std::stop_token stop) {
              std::mutex lock;
              std::condition_variable_any woken;
              std::unique_lock guard(lock);
              woken.wait_for(guard, stop, after, [] { return false; });
              if (!stop.stop_requested()) action();
          }) {}

    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::jthread thread_;  // requests stop and joins on destruction
};

}  // namespace veltrano
