#pragma once

// The order between two threads that Qt sets and the thread checker cannot see. Qt is not built
// for the checker and orders its queues, semaphores and thread ends with its own futexes, so what
// one thread did before posting work through Qt looks unordered with that work running on the
// other thread. These marks tell the checker at the points where our code hands work to another
// thread through Qt and where that work starts; in any other build they are nothing.

#include <QMetaObject>
#include <QObject>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define VELTRANO_THREAD_CHECK 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELTRANO_THREAD_CHECK 1
#endif
#endif

#ifdef VELTRANO_THREAD_CHECK
#include <sanitizer/tsan_interface.h>
#endif

namespace veltrano {

// Everything this thread did so far happens before whatever a thread does after taking `place`.
inline void handOff([[maybe_unused]] const void* place) {
#ifdef VELTRANO_THREAD_CHECK
    __tsan_release(const_cast<void*>(place));
#endif
}

// What every thread did before handing off `place` happens before what this thread does next.
inline void takeOver([[maybe_unused]] const void* place) {
#ifdef VELTRANO_THREAD_CHECK
    __tsan_acquire(const_cast<void*>(place));
#endif
}

#ifdef VELTRANO_THREAD_CHECK
// Work on its way to another thread. Every copy or move of it, the last being the one into Qt's
// queue, hands off at its own address, after the work is in place; the thread that runs it takes
// over at that same address before it reads any of it, and hands off again once it ran, for the
// thread that destroys it (Qt lets whichever thread drops the last reference do that, the poster
// too). Two posts are never taken as ordered with each other's work.
template <class Work>
class HandedOff {
public:
    explicit HandedOff(Work work) : work_(std::move(work)) { handOff(this); }
    HandedOff(HandedOff&& other) noexcept(std::is_nothrow_move_constructible_v<Work>) : work_(std::move(other.work_)) {
        handOff(this);
    }
    HandedOff(const HandedOff& other) : work_(other.work_) { handOff(this); }
    HandedOff& operator=(const HandedOff&) = delete;
    HandedOff& operator=(HandedOff&&) = delete;
    ~HandedOff() { takeOver(this); }

    decltype(auto) operator()() {
        takeOver(this);
        const Ran ran{this};
        return work_();
    }

private:
    struct Ran {
        const void* place;
        ~Ran() { handOff(place); }
    };

    Work work_;
};
#endif

// `work` as it is about to be queued to another thread: what this thread did until now happens
// before it runs there.
template <class Work>
auto handedOff(Work&& work) {
#ifdef VELTRANO_THREAD_CHECK
    return HandedOff<std::decay_t<Work>>(std::forward<Work>(work));
#else
    return std::decay_t<Work>(std::forward<Work>(work));
#endif
}

// Queues `work` to run on the thread of `context`, after what this thread did until now.
template <class Work>
void postTo(QObject* context, Work&& work) {
    QMetaObject::invokeMethod(context, handedOff(std::forward<Work>(work)), Qt::QueuedConnection);
}

namespace detail {

// Whether the work that runOn queued is over: run, or dropped unrun by a thread that ended.
class RunOnWait {
public:
    void finish() {
        std::lock_guard guard(lock_);
        finished_ = true;
        done_.notify_all();
    }
    void wait() {
        std::unique_lock guard(lock_);
        done_.wait(guard, [this] { return finished_; });
    }

private:
    std::mutex lock_;  // guards finished_
    std::condition_variable done_;
    bool finished_ = false;
};

// Held by the queued work alone: the work is over once Qt destroys it, after it ran or unrun.
class RunOnTicket {
public:
    explicit RunOnTicket(std::shared_ptr<RunOnWait> wait) : wait_(std::move(wait)) {}
    RunOnTicket(const RunOnTicket&) = delete;
    RunOnTicket& operator=(const RunOnTicket&) = delete;
    ~RunOnTicket() { wait_->finish(); }

private:
    std::shared_ptr<RunOnWait> wait_;
};

}  // namespace detail

// Runs `work` on the thread of `context` (another thread, running its event loop) and waits until
// it ran there, or was dropped unrun. Not Qt's blocking queued call, whose wait the thread checker
// cannot see: what `work` did is ordered before what this thread does next through a standard lock.
template <class Work>
void runOn(QObject* context, Work&& work) {
    auto wait = std::make_shared<detail::RunOnWait>();
    {
        auto ticket = std::make_shared<detail::RunOnTicket>(wait);
        postTo(context, [&work, ticket = std::move(ticket)] { work(); });
    }
    wait->wait();
}

}  // namespace veltrano
