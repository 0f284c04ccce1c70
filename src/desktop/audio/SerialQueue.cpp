/*
 * Runs callables on one worker thread, choosing afresh each time round the loop: posted work
 * first, then the earliest delayed item that is due, then the repeating tick. A steady stream of
 * posts therefore holds back the other two. Callers change the fields under the lock and notify;
 * the worker takes an item out under the lock but runs it unlocked, so an item may itself post,
 * delay or stop the tick.
 */
#include "audio/SerialQueue.h"

#include <pthread.h>

#include <future>

namespace veltrano {

// Started in the body, once every field that run() reads has been constructed.
SerialQueue::SerialQueue(std::string name) : name_(std::move(name)) { thread_ = std::thread([this] { run(); }); }

SerialQueue::~SerialQueue() {
    {
        std::lock_guard guard(lock_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void SerialQueue::post(std::function<void()> work) {
    {
        std::lock_guard guard(lock_);
        work_.push_back(std::move(work));
    }
    wake_.notify_all();
}

void SerialQueue::postAfter(Clock::duration delay, std::function<void()> work) {
    {
        std::lock_guard guard(lock_);
        delayed_.emplace(Clock::now() + delay, std::move(work));
    }
    wake_.notify_all();
}

// An exception from the work travels through the promise and is rethrown here; capturing by
// reference holds because this call outwaits the work.
void SerialQueue::sync(const std::function<void()>& work) {
    std::promise<void> done;
    post([&] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    done.get_future().get();
}

void SerialQueue::repeat(Clock::duration period, std::function<void()> tick) {
    {
        std::lock_guard guard(lock_);
        tick_ = std::move(tick);
        period_ = period;
        nextTick_ = Clock::now() + period;
    }
    wake_.notify_all();
}

void SerialQueue::stopRepeating() {
    std::lock_guard guard(lock_);
    // A tick already copied out by run() still finishes; nothing here waits for it.
    tick_ = nullptr;
}

void SerialQueue::run() {
    // Linux keeps 15 characters of a thread's name.
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    std::unique_lock guard(lock_);
    for (;;) {
        if (ending_) return;
        const auto now = Clock::now();
        std::function<void()> next;
        if (!work_.empty()) {
            next = std::move(work_.front());
            work_.pop_front();
        } else if (!delayed_.empty() && delayed_.begin()->first <= now) {
            next = std::move(delayed_.begin()->second);
            delayed_.erase(delayed_.begin());
        } else if (tick_ && nextTick_ <= now) {
            next = tick_;
            // A late tick does not queue up ticks it missed: the next is one period after this one.
            nextTick_ += period_;
            // With a 20 ms period, a tick due at 100 and run at 105 is followed by one at 120; run
            // at 150, by one at 170.
            if (nextTick_ < now) nextTick_ = now + period_;
        }
        if (next) {
            guard.unlock();
            next();
            guard.lock();
            continue;
        }
        auto until = Clock::time_point::max();
        if (!delayed_.empty()) until = delayed_.begin()->first;
        if (tick_ && nextTick_ < until) until = nextTick_;
        if (until == Clock::time_point::max())
            wake_.wait(guard);
        else
            wake_.wait_until(guard, until);
    }
}

}  // namespace veltrano
