#include "core/PTTGesture.h"

namespace veltrano {

void PTTGesture::press(const std::string& target, const std::string& source, bool latch) {
    // Pressing a latched target again, from any input, is how a latch is ended.
    if (latched_ && target_ == target) {
        stop();
        return;
    }
    target_ = target;
    source_ = source;
    latched_ = latch;
}

void PTTGesture::release(const std::string& source) {
    if (!latched_ && source_ == source) stop();
}

void PTTGesture::stop() {
    target_.reset();
    source_.reset();
    latched_ = false;
}

}  // namespace veltrano
