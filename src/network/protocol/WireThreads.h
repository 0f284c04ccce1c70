#pragma once

#include <chrono>

#include <memory>
#include <mutex>
#include <vector>

class QObject;
class QThread;

namespace veltrano {
class Wire;
}

namespace veltrano::detail {

// The few event-loop threads ("veltrano.wire") that every Wire of the process shares: one per core,
// at most 4, at least 1. Each serves many sockets, so a frame sent to many connections wakes a few
// threads rather than one per connection. The threads live while a Wire (or another holder) keeps
// the pool; the last holder ends them. They never wait for anyone, so joining them cannot
// deadlock; when the last holder lets go on one of them, that one is joined from a thread of its own.
//
// Sending is batched per thread: the Wires given frames while their thread is busy or asleep are
// drained in one turn of its loop, after one wake-up, so a frame handed to many listeners costs each
// thread one queued call, not one per listener.
class WireThreads {
public:
    static constexpr int maxThreads = 4;

    // The process's pool, made on first need. Throws TransportFailure when no thread can be started.
    static std::shared_ptr<WireThreads> shared();

    // Waits up to `limit` until no pool is left: every Wire gone and every wire thread ended. For
    // a process about to exit, so that no connection is still ending on a thread of its own then.
    static bool waitUntilNoneLeft(std::chrono::milliseconds limit);

    ~WireThreads();
    WireThreads(const WireThreads&) = delete;
    WireThreads& operator=(const WireThreads&) = delete;

    // The thread serving the fewest Wires; it counts one more until release().
    QThread* take();
    void release(QThread* thread);
    // True on one of the pool's threads (where nothing may block on a Wire).
    bool onPoolThread() const;
    // Queues a drain of `wire`'s admitted frames on `thread`, its wire thread; the Wires queued there
    // before the thread takes them are drained together, in the order queued.
    void drainSoon(QThread* thread, std::weak_ptr<Wire> wire);

private:
    WireThreads() = default;

    struct Slot {
        QThread* thread = nullptr;
        QObject* dispatcher = nullptr;  // lives on `thread`, where it runs the batches
        int wires = 0;                  // under `lock`
        std::mutex readyLock;
        std::vector<std::weak_ptr<Wire>> ready;  // Wires to drain, in order, under `readyLock`
        bool woken = false;                      // a batch is queued on `thread`, under `readyLock`
    };
    // On the slot's thread: drains the Wires queued so far.
    static void runBatch(Slot& slot);

    mutable std::mutex lock;  // guards the counts
    std::vector<std::shared_ptr<Slot>> loops;  // fixed once the pool is made
};

}  // namespace veltrano::detail
