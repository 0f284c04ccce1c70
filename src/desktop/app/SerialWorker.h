#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace veltrano {

// One thread that runs posted jobs one at a time, in the order posted. The model hands it the work
// that blocks (the central's start, stop and live changes, the bridges, a password derivation), so
// the main thread never waits for it, and two changes reach the central in the order they were made.
class SerialWorker {
public:
    // `name` is the thread's name (at most 15 bytes are kept).
    explicit SerialWorker(std::string name);
    // Lets the running job finish and drops the jobs not yet begun.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> job);

private:
    void run(const std::string& name);

    // Guards the queue and the stop flag; never held while a job runs.
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;  // last, so it starts after the state it reads
};

}  // namespace veltrano
