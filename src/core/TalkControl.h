#pragma once

#include <cstdint>

namespace veltrano {

// Numbers the participant's talk and stop requests so that an acknowledgement arriving after a
// newer request is recognised as stale.
class TalkControl {
public:
    // Opens a new revision (wrapping to 0 after the largest value) and returns it.
    std::uint64_t request(bool active);
    // True when the acknowledgement matches the latest request; only then may it change transmitting.
    bool acknowledge(std::uint64_t revision, bool active);

    std::uint64_t revision() const { return revision_; }
    bool requested() const { return requested_; }
    bool transmitting() const { return transmitting_; }

private:
    std::uint64_t revision_ = 0;
    bool requested_ = false;
    bool transmitting_ = false;
};

}  // namespace veltrano
