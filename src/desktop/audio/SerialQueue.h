#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace veltrano {

// A thread of its own that runs work items one at a time in the order they were posted, delayed
// items when due, and an optional repeating timer. Destroying it drops what has not run yet.
class SerialQueue {
public:
    using Clock = std::chrono::steady_clock;

    explicit SerialQueue(std::string name);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> work);
    void postAfter(Clock::duration delay, std::function<void()> work);
    // Runs `work` on the queue and waits for it; must not be called on the queue itself.
    void sync(const std::function<void()>& work);
    // Runs `tick` every `period` from now on (the first after one period), until cleared.
    void repeat(Clock::duration period, std::function<void()> tick);
    void stopRepeating();

    bool onQueue() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void run();

    std::mutex lock_;  // guards every field below
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    std::multimap<Clock::time_point, std::function<void()>> delayed_;
    std::function<void()> tick_;
    Clock::duration period_{};
    Clock::time_point nextTick_{};
    bool ending_ = false;
    std::string name_;
    std::thread thread_;
};

}  // namespace veltrano
