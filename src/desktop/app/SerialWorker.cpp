/*
 * One thread loops in run(), asleep on wake_ until post() queues a job or the destructor sets
 * stopping_.
 */
#include "app/SerialWorker.h"

#include <pthread.h>

namespace veltrano {

SerialWorker::SerialWorker(std::string name) : thread_([this, name] { run(name); }) {}

SerialWorker::~SerialWorker() {
    // Declared outside the locked block, so the jobs are destroyed with lock_ free: one whose
    // destructor calls post() would otherwise deadlock.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    wake_.notify_all();
    thread_.join();
    // What the dropped jobs hold (a central, say) goes here, on the owner's thread.
}

void SerialWorker::post(std::function<void()> job) {
    {
        std::lock_guard guard(lock_);
        if (stopping_) return;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void SerialWorker::run(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
            // Tested before the queue is touched: the destructor has emptied it, and front() on an
            // empty deque is undefined.
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

}  // namespace veltrano
