#pragma once

#include <QObject>
#include <QTimer>

#include <map>
#include <memory>

#include "core/Scheduler.h"

namespace veltrano {

// Delayed work on the event loop of the thread that owns the scheduler (the main thread for the
// model's reconnect policies): each action runs there once, unless cancelled first.
class EventLoopScheduler final : public Scheduler {
public:
    EventLoopScheduler() = default;
    ~EventLoopScheduler() override;
    EventLoopScheduler(const EventLoopScheduler&) = delete;
    EventLoopScheduler& operator=(const EventLoopScheduler&) = delete;

    Token schedule(std::chrono::nanoseconds delay, std::function<void()> action) override;
    void cancel(Token token) override;

private:
    Token next_ = 0;
    std::map<Token, std::unique_ptr<QTimer>> timers_;
};

}  // namespace veltrano
