#include "protocol/WireThreads.h"

#include <QCoreApplication>
#include <QThread>
#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "protocol/HandOffMark.h"
#include "protocol/VeltranoError.h"
#include "protocol/Wire.h"

namespace veltrano::detail {

namespace {

// One event loop. What its sockets' engines leave behind when it ends (their deferred deletion, a
// last queued detach) ends here too, on this thread, together with OpenSSL's per-thread state
// (OpenSSL's own clean-up at thread exit misses some of it when a Wire is released from one of
// its callbacks).
class WireThread : public QThread {
protected:
    void run() override {
        exec();
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        OPENSSL_thread_stop();
    }
};

std::mutex poolLock;
std::weak_ptr<WireThreads> current;  // under poolLock

// Pools ended from one of their own threads finish on a thread of their own, which may still be
// running when the process exits. OpenSSL's exit-time clean-up must not run while one of their
// threads is still ending: both would free the same per-thread state. Exit waits for them first.
std::mutex endingLock;
std::condition_variable endingDone;
int ending = 0;  // under endingLock

void waitForEndingPools() {
    std::unique_lock guard(endingLock);
    endingDone.wait_for(guard, std::chrono::seconds(5), [] { return ending == 0; });
}

void waitForEndingPoolsAtExit() {
    static std::once_flag once;
    std::call_once(once, [] {
        // OpenSSL registers its clean-up when it is initialised; a handler registered after it runs
        // before it.
        OPENSSL_init_crypto(0, nullptr);
        std::atexit(waitForEndingPools);
    });
}

}  // namespace

std::shared_ptr<WireThreads> WireThreads::shared() {
    std::lock_guard guard(poolLock);
    if (auto pool = current.lock()) return pool;
    std::shared_ptr<WireThreads> pool(new WireThreads);
    const int count = std::clamp(QThread::idealThreadCount(), 1, maxThreads);
    for (int i = 0; i < count; ++i) {
        auto thread = new WireThread;
        thread->setObjectName(QStringLiteral("veltrano.wire"));
        thread->start();
        if (!thread->isRunning()) {
            delete thread;
            if (pool->loops.empty()) throw TransportFailure(TransportFailure::Reason::other, "Thread creation failed");
            break;  // fewer threads serve as well, if more slowly
        }
        auto slot = std::make_shared<Slot>();
        slot->thread = thread;
        slot->dispatcher = new QObject;
        slot->dispatcher->moveToThread(thread);
        pool->loops.push_back(std::move(slot));
    }
    current = pool;
    return pool;
}

WireThreads::~WireThreads() {
    for (auto& slot : loops) slot->thread->quit();
    for (auto& slot : loops) {
        // A batch still queued runs as the thread ends; it finds no Wire left.
        if (slot->thread == QThread::currentThread()) {
            // The last holder let go on this very thread, which cannot wait for itself.
            waitForEndingPoolsAtExit();
            {
                std::lock_guard guard(endingLock);
                ++ending;
            }
            std::thread([slot] {
                slot->thread->wait();
                delete slot->dispatcher;
                delete slot->thread;
                std::lock_guard guard(endingLock);
                --ending;
                endingDone.notify_all();
            }).detach();
        } else {
            slot->thread->wait();
            delete slot->dispatcher;
            delete slot->thread;
        }
    }
}

bool WireThreads::waitUntilNoneLeft(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool none;
        {
            std::lock_guard guard(poolLock);
            none = current.expired();
        }
        if (none) {
            std::unique_lock guard(endingLock);
            return endingDone.wait_until(guard, deadline, [] { return ending == 0; });
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // The last Wires may end in calls queued to this thread.
        if (auto* application = QCoreApplication::instance(); application && application->thread() == QThread::currentThread())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

QThread* WireThreads::take() {
    std::lock_guard guard(lock);
    auto least = std::min_element(loops.begin(), loops.end(), [](const auto& a, const auto& b) { return a->wires < b->wires; });
    ++(*least)->wires;
    return (*least)->thread;
}

void WireThreads::release(QThread* thread) {
    std::lock_guard guard(lock);
    for (auto& slot : loops) {
        if (slot->thread == thread) --slot->wires;
    }
}

bool WireThreads::onPoolThread() const {
    QThread* here = QThread::currentThread();
    return std::any_of(loops.begin(), loops.end(), [here](const auto& slot) { return slot->thread == here; });
}

void WireThreads::drainSoon(QThread* thread, std::weak_ptr<Wire> wire) {
    auto found = std::find_if(loops.begin(), loops.end(), [thread](const auto& slot) { return slot->thread == thread; });
    if (found == loops.end()) return;
    std::shared_ptr<Slot> slot = *found;
    bool wake = false;
    {
        std::lock_guard guard(slot->readyLock);
        slot->ready.push_back(std::move(wire));
        wake = !slot->woken;
        slot->woken = true;
    }
    if (wake) postTo(slot->dispatcher, [slot] { runBatch(*slot); });
}

void WireThreads::runBatch(Slot& slot) {
    std::vector<std::weak_ptr<Wire>> batch;
    {
        std::lock_guard guard(slot.readyLock);
        batch.swap(slot.ready);
        slot.woken = false;
    }
    for (auto& weak : batch) {
        if (auto wire = weak.lock()) wire->drainHere();
    }
}

}  // namespace veltrano::detail
