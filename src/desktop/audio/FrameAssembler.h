#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/AudioFrame.h"

namespace veltrano {

// Cuts the capture stream, which arrives in pieces of any size (the server clamps them to its own
// period), into 20 ms frames of one channel. No allocation: it runs on the audio server's thread.
class FrameAssembler {
public:
    using Frame = std::array<std::int16_t, AudioFrame::samples>;

    // `channel` is 1-based among `channels` interleaved channels; starts a new frame.
    void configure(int channel, int channels) {
        channel_ = static_cast<std::size_t>(channel - 1);
        channels_ = static_cast<std::size_t>(channels);
        assembled_ = 0;
    }

    // `frames` interleaved sample frames; `deliver(const Frame&)` for every frame completed.
    template <typename Deliver>
    void feed(const std::int16_t* interleaved, std::size_t frames, Deliver&& deliver) {
        for (std::size_t f = 0; f < frames; ++f) {
            assembling_[assembled_++] = interleaved[f * channels_ + channel_];
            if (assembled_ == assembling_.size()) {
                assembled_ = 0;
                deliver(static_cast<const Frame&>(assembling_));
            }
        }
    }

    // Samples waiting for the rest of their frame.
    std::size_t pending() const { return assembled_; }

private:
    Frame assembling_{};
    std::size_t assembled_ = 0;
    std::size_t channel_ = 0;
    std::size_t channels_ = 1;
};

}  // namespace veltrano
