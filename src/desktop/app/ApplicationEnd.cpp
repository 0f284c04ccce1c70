#include "app/ApplicationEnd.h"

#include <QCoreApplication>

#include <condition_variable>

namespace veltrano {

namespace {

// The posts of the running application object, replaced on the main thread only.
std::mutex applicationLock;  // guards applicationPosts; never held while calling out
std::shared_ptr<MainThreadPosts> applicationPosts;

// Never destroyed: a lingering thread may still be ending while the process exits, after the
// entry stopped waiting for it.
struct Lingering {
    std::mutex lock;  // guards count
    std::condition_variable none;
    int count = 0;
};

Lingering& lingering() {
    static auto* const made = new Lingering;
    return *made;
}

}  // namespace

std::shared_ptr<MainThreadPosts> MainThreadPosts::ofApplication() {
    std::shared_ptr<MainThreadPosts> posts;
    {
        std::lock_guard guard(applicationLock);
        posts = applicationPosts;
    }
    if (posts && !posts->revoked()) return posts;
    QCoreApplication* application = QCoreApplication::instance();
    posts = std::make_shared<MainThreadPosts>(application);
    // Qt runs its post routines first thing in the application object's end, before any of it goes.
    if (application) qAddPostRoutine(&MainThreadPosts::revokeApplication);
    std::lock_guard guard(applicationLock);
    applicationPosts = posts;
    return posts;
}

void MainThreadPosts::revokeApplication() {
    std::shared_ptr<MainThreadPosts> posts;
    {
        std::lock_guard guard(applicationLock);
        posts = applicationPosts;
    }
    if (posts) posts->revoke();
}

void MainThreadPosts::revoke() {
    std::lock_guard guard(lock_);
    application_ = nullptr;
}

bool MainThreadPosts::revoked() {
    std::lock_guard guard(lock_);
    return !application_;
}

LingeringThreads::Counted::Counted() {
    std::lock_guard guard(lingering().lock);
    ++lingering().count;
}

LingeringThreads::Counted::~Counted() {
    if (!held_) return;
    auto& threads = lingering();
    std::lock_guard guard(threads.lock);
    --threads.count;
    threads.none.notify_all();
}

bool LingeringThreads::waitUntilNoneLeft(std::chrono::milliseconds limit) {
    auto& threads = lingering();
    std::unique_lock guard(threads.lock);
    return threads.none.wait_for(guard, limit, [&threads] { return threads.count == 0; });
}

}  // namespace veltrano
