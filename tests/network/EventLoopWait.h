#pragma once

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <thread>

namespace veltrano::testing {

// Runs the test thread's event loop until `done` holds or `limit` has passed; says whether it held.
inline bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Serves the test thread's sockets while a background operation runs.
template <class T>
bool runUntilReady(std::future<T>& future, std::chrono::milliseconds limit) {
    return runUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, limit);
}

// A port nothing listens on right now, on every address, as the login-info service binds. Anyone may
// take it before it is bound: bind it at once and try a fresh one when it was taken (HeldPorts.h).
inline std::uint16_t freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

}  // namespace veltrano::testing
