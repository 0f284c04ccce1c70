#pragma once

#include <chrono>
#include <map>
#include <utility>

#include "core/Scheduler.h"

namespace veltrano::testing {

// A scheduler on a clock that only moves when the test says so.
class ManualScheduler : public Scheduler {
public:
    Token schedule(std::chrono::nanoseconds delay, std::function<void()> action) override {
        Token token = ++lastToken_;
        pending_.emplace(token, Entry{now_ + delay, delay, std::move(action)});
        return token;
    }

    void cancel(Token token) override { pending_.erase(token); }

    // Moves the clock forward, running every action that falls due, in order of due time.
    void advance(std::chrono::nanoseconds by) {
        const auto until = now_ + by;
        for (;;) {
            auto next = pending_.end();
            for (auto it = pending_.begin(); it != pending_.end(); ++it) {
                if (it->second.due <= until && (next == pending_.end() || it->second.due < next->second.due)) next = it;
            }
            if (next == pending_.end()) break;
            now_ = next->second.due;
            auto action = std::move(next->second.action);
            pending_.erase(next);
            action();
        }
        now_ = until;
    }

    std::size_t pendingCount() const { return pending_.size(); }
    // The delay asked for by the single pending action.
    std::chrono::nanoseconds pendingDelay() const { return pending_.begin()->second.delay; }

private:
    struct Entry {
        std::chrono::nanoseconds due;
        std::chrono::nanoseconds delay;
        std::function<void()> action;
    };
    std::map<Token, Entry> pending_;
    std::chrono::nanoseconds now_{0};
    Token lastToken_ = 0;
};

}  // namespace veltrano::testing
