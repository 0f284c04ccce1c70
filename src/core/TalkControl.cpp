/*
 * A request drops transmitting until an acknowledgement brings back the current revision with the
 * same active value; a mismatch changes nothing.
 */
#include "core/TalkControl.h"

namespace veltrano {

std::uint64_t TalkControl::request(bool active) {
    ++revision_;  // unsigned: wraps to 0 by definition
    requested_ = active;
    transmitting_ = false;
    return revision_;
}

bool TalkControl::acknowledge(std::uint64_t revision, bool active) {
    if (revision != revision_ || active != requested_) return false;
    transmitting_ = active;
    return true;
}

}  // namespace veltrano
