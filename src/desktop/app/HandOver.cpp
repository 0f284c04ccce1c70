/*
 * Blocks the giver in give() until taken() brings the count below the ceiling or close() ends the
 * wait.
 */
#include "app/HandOver.h"

namespace veltrano {

bool HandOver::give() {
    std::unique_lock guard(lock_);
    room_.wait(guard, [this] { return closed_ || outstanding_ < ceiling_; });
    if (closed_) return false;
    ++outstanding_;
    return true;
}

void HandOver::taken() {
    {
        std::lock_guard guard(lock_);
        if (outstanding_ > 0) --outstanding_;
    }
    room_.notify_one();
}

void HandOver::close() {
    {
        std::lock_guard guard(lock_);
        closed_ = true;
    }
    // Every waiting giver has to wake, since each must return false.
    room_.notify_all();
}

}  // namespace veltrano
