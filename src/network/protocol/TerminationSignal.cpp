#include "protocol/TerminationSignal.h"

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace veltrano {

namespace {

int signalPair[2] = {-1, -1};

void wake(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPair[1], &byte, 1);
}

}  // namespace

bool onTerminationSignal(std::function<void()> handler) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPair) != 0) return false;
    struct sigaction action {};
    action.sa_handler = wake;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // Owned by the application object, so it lives exactly as long as the event loop it serves.
    auto* notifier = new QSocketNotifier(signalPair[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, handler = std::move(handler)] {
        notifier->setEnabled(false);  // a second signal while stopping changes nothing
        handler();
    });
    return true;
}

}  // namespace veltrano
