/*
 * Keeps one single-shot QTimer per pending action in a map keyed by token. Firing and cancel()
 * both take the timer out of that map, so a token that has already run or been cancelled is simply
 * not found.
 */
#include "app/EventLoopScheduler.h"

#include <chrono>

namespace veltrano {

EventLoopScheduler::~EventLoopScheduler() = default;

Scheduler::Token EventLoopScheduler::schedule(std::chrono::nanoseconds delay, std::function<void()> action) {
    const Token token = ++next_;
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // Rounds up so that no action is asked for early: 1.2 ms becomes 2 ms, and a negative delay
    // becomes 0.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(delay);
    timer->setInterval(std::max<std::chrono::milliseconds>(milliseconds, std::chrono::milliseconds(0)));
    QObject::connect(timer.get(), &QTimer::timeout, [this, token, action = std::move(action)] {
        // The timer goes before the action runs: the action may schedule again or cancel anything.
        if (auto found = timers_.find(token); found != timers_.end()) {
            // Deleting the timer here would destroy the lambda while it is still running.
            found->second.release()->deleteLater();
            timers_.erase(found);
        }
        action();
    });
    timer->start();
    timers_.emplace(token, std::move(timer));
    return token;
}

void EventLoopScheduler::cancel(Token token) {
    if (auto found = timers_.find(token); found != timers_.end()) {
        found->second->stop();
        found->second.release()->deleteLater();
        timers_.erase(found);
    }
}

}  // namespace veltrano
