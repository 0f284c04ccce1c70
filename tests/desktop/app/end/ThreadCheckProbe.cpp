// A program for the thread checker's own tree: one value written by a thread of ours and by the
// main thread's event loop. Run as "unordered", the two writes have nothing between them and the
// checker must report them; run as "posted", the thread hands the second write to the main thread
// through the application's posts, and the checker must stay silent. So a suppression that hides
// our code running inside Qt's event loop, or a hand-over the checker cannot see, fails one of them.
#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "app/ApplicationEnd.h"

namespace {

// Plain on purpose: only the order of the two threads may make its writes safe.
int shared = 0;

// The main thread's write, from the loop, a moment after the other thread started.
void unordered(QCoreApplication& application) {
    std::thread other([] { shared = 1; });
    QTimer::singleShot(20, &application, [&application] {
        shared = 2;
        application.quit();
    });
    application.exec();
    other.join();
}

// The main thread takes the work up from its queue without being woken for it (as a nested turn of
// the loop does): only the hand-over itself orders the two writes. The flag is relaxed on purpose,
// so that it orders nothing.
void posted() {
    std::shared_ptr<veltrano::MainThreadPosts> posts = veltrano::MainThreadPosts::ofApplication();
    std::atomic<bool> queued{false};
    std::thread other([posts, &queued] {
        shared = 1;
        posts->post([] { shared = 2; });
        queued.store(true, std::memory_order_relaxed);
    });
    while (!queued.load(std::memory_order_relaxed)) std::this_thread::yield();
    QCoreApplication::sendPostedEvents();
    other.join();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "unordered") == 0) {
        unordered(application);
    } else if (argc == 2 && std::strcmp(argv[1], "posted") == 0) {
        posted();
    } else {
        std::fprintf(stderr, "usage: thread-check-probe unordered|posted\n");
        return 2;
    }
    std::printf("written %d\n", shared);
    return 0;
}
