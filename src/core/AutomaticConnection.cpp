#include "core/AutomaticConnection.h"

#include <algorithm>
#include <limits>

namespace veltrano {

namespace {
constexpr int longestDelaySeconds = 30;
constexpr int doublingAttempts = 5;  // 2, 4, 8, 16, then the longest delay
}  // namespace

AutomaticConnection::AutomaticConnection(std::uint64_t secondNanoseconds, Scheduler& scheduler)
    : second_(secondNanoseconds), scheduler_(scheduler) {}

// Cancelling here gives a pending attempt no chance to call back into a destroyed object.
AutomaticConnection::~AutomaticConnection() { cancelPending(); }

void AutomaticConnection::setEnabled(bool enabled) {
    enabled_ = enabled;
    if (!enabled) cancelPending();
}

void AutomaticConnection::begin() {
    wanted_ = true;
    cancelPending();
}

void AutomaticConnection::succeeded() {
    attempts_ = 0;
    cancelPending();
}

void AutomaticConnection::stop() {
    wanted_ = false;
    attempts_ = 0;
    cancelPending();
}

void AutomaticConnection::failed() {
    // Several failure reports during one wait count once and yield one attempt.
    if (!enabled_ || !wanted_ || task_ != 0) return;

    int delay = attempts_ >= doublingAttempts ? longestDelaySeconds : std::min(2 << attempts_, longestDelaySeconds);
    ++attempts_;
    if (waiting) waiting(delay);

    // A huge "second" must not wrap into a short or negative wait.
    constexpr auto longest = std::numeric_limits<std::chrono::nanoseconds::rep>::max();
    const auto nanoseconds = second_ > static_cast<std::uint64_t>(longest) / static_cast<std::uint64_t>(delay)
                                 ? longest
                                 : static_cast<std::chrono::nanoseconds::rep>(second_) * delay;
    task_ = scheduler_.schedule(std::chrono::nanoseconds(nanoseconds), [this] {
        task_ = 0;
        if (enabled_ && wanted_ && connect) connect();
    });
}

void AutomaticConnection::cancelPending() {
    if (task_ == 0) return;
    scheduler_.cancel(task_);
    task_ = 0;
}

}  // namespace veltrano
