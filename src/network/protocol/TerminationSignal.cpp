#include "protocol/TerminationSignal.h"

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace veltrano {

namespace {

int signalPair[2] = {-1, -1};

// All a signal handler may safely do: one write that never blocks (once the pair is full, the
// event loop has been woken already), leaving errno as the interrupted code had it.
void wake(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPair[1], &byte, 1);
    errno = saved;
}

}  // namespace

bool onTerminationSignal(std::function<void()> handler) {
    if (signalPair[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPair) != 0) {
        signalPair[0] = signalPair[1] = -1;
        return false;
    }
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction previous {};
        ::sigaction(number, nullptr, &previous);
        // Ignored by whoever started us (nohup, a script's background job): left so.
        if (previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = wake;
        ::sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(number, &action, nullptr);
    }
    // Owned by the application object, so it lives exactly as long as the event loop it serves.
    auto* notifier = new QSocketNotifier(signalPair[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, handler = std::move(handler)] {
        notifier->setEnabled(false);  // a second signal while stopping changes nothing
        handler();
    });
    return true;
}

}  // namespace veltrano
