#pragma once

#include <pthread.h>

#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "protocol/HandOffMark.h"

namespace veltrano {

// What threads the application never joins may still do as the application object ends. Such a
// thread (an engine released while its device hangs, a device read the server never answers) may
// outlive the object; one that read QCoreApplication::instance() a moment before the object went
// would post to freed memory, so none ever reads it.

// The way from any thread to the main thread of one application object, made with it on the main
// thread. Every post is made under the lock revoke() takes, so once revoked, at the latest as the
// object's end begins, no post reaches it, and revoking waits only for a post under way.
class MainThreadPosts {
public:
    // Those of the running application object, called on its thread; already revoked ones when
    // there is none.
    static std::shared_ptr<MainThreadPosts> ofApplication();
    // Revokes those of the running application object. Its entry calls this before deleting it;
    // the object's own end does it for every other application object of the process.
    static void revokeApplication();

    // Queues `work` to run on the main thread, after everything this thread did until now; drops
    // it once revoked.
    template <class Work>
    void post(Work&& work) {
        std::lock_guard guard(lock_);
        if (application_) QMetaObject::invokeMethod(application_, handedOff(std::forward<Work>(work)), Qt::QueuedConnection);
    }
    void revoke();
    bool revoked();

    explicit MainThreadPosts(QObject* application) : application_(application) {}
    MainThreadPosts(const MainThreadPosts&) = delete;
    MainThreadPosts& operator=(const MainThreadPosts&) = delete;

private:
    std::mutex lock_;  // guards application_, held for each post
    QObject* application_;
};

// The detached threads that the entry lets end, for a bounded time, before the application object
// goes: those that carry the model's last work (its audio end, a device list request). A thread
// held by a device that never answers is not among them: it may end with the process, and it
// reaches the main thread only through MainThreadPosts.
class LingeringThreads {
public:
    // Runs `work` on a detached thread named `name` (at most 15 bytes are kept), counted until it ends.
    template <class Work>
    static void start(const char* name, Work work) {
        std::thread([name, work = std::move(work), counted = Counted()]() mutable {
            pthread_setname_np(pthread_self(), name);
            work();
        }).detach();
    }
    // Waits until none is left, at most `limit`; true when none is left.
    static bool waitUntilNoneLeft(std::chrono::milliseconds limit);

private:
    // Held by one such thread's work from before the thread starts until it ends.
    class Counted {
    public:
        Counted();
        ~Counted();
        Counted(Counted&& other) noexcept : held_(std::exchange(other.held_, false)) {}
        Counted(const Counted&) = delete;
        Counted& operator=(const Counted&) = delete;
        Counted& operator=(Counted&&) = delete;

    private:
        bool held_ = true;
    };
};

}  // namespace veltrano
