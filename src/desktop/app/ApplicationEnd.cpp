#include "app/ApplicationEnd.h"

#include <QCoreApplication>

#include <condition_variable>

namespace veltrano {

namespace {

// The posts of the running application object, replaced on the main thread only.
std::mutex applicationLock;  // guards applicationPosts; never held while calling out
std::shared_ptr<MainThreadPosts> applicationPosts;

std::mutex lingeringLock;  // guards lingering
std::condition_variable noneLingering;
int lingering = 0;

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
    std::lock_guard guard(lingeringLock);
    ++lingering;
}

LingeringThreads::Counted::~Counted() {
    if (!held_) return;
    {
        std::lock_guard guard(lingeringLock);
        --lingering;
    }
    noneLingering.notify_all();
}

bool LingeringThreads::waitUntilNoneLeft(std::chrono::milliseconds limit) {
    std::unique_lock guard(lingeringLock);
    return noneLingering.wait_for(guard, limit, [] { return lingering == 0; });
}

}  // namespace veltrano
