#pragma once

#include <memory>
#include <mutex>
#include <vector>

class QThread;

namespace veltrano::detail {

// The few event-loop threads ("veltrano.wire") that every Wire of the process shares: one per core,
// at most 4, at least 1. Each serves many sockets, so a frame sent to many connections wakes a few
// threads rather than one per connection. The threads live while a Wire (or another holder) keeps
// the pool; the last holder ends them. They never wait for anyone, so joining them cannot
// deadlock; when the last holder lets go on one of them, that one is joined from a thread of its own.
class WireThreads {
public:
    static constexpr int maxThreads = 4;

    // The process's pool, made on first need. Throws TransportFailure when no thread can be started.
    static std::shared_ptr<WireThreads> shared();

    ~WireThreads();
    WireThreads(const WireThreads&) = delete;
    WireThreads& operator=(const WireThreads&) = delete;

    // The thread serving the fewest Wires; it counts one more until release().
    QThread* take();
    void release(QThread* thread);
    // True on one of the pool's threads (where nothing may block on a Wire).
    bool onPoolThread() const;

private:
    WireThreads() = default;

    struct Slot {
        QThread* thread = nullptr;
        int wires = 0;
    };
    mutable std::mutex lock;  // guards the counts
    std::vector<Slot> loops;
};

}  // namespace veltrano::detail
