#include "core/JitterEstimator.h"

#include <algorithm>
#include <cmath>

namespace veltrano {

namespace {

constexpr double jitterGain = 1.0 / 16;      // smoothing step of the jitter estimate
constexpr double jitterGapLimit = 0.25;      // seconds; longer gaps say nothing about jitter
constexpr double spikeThreshold = 0.04;      // seconds; a gap longer than two frames is a spike
constexpr double spikeCap = 0.5;             // seconds
constexpr double pauseGap = 1.5;             // seconds; from here on a gap is a pause in speech
constexpr double longestDecayGap = 60;       // seconds; decay is not computed beyond exp(-20)
constexpr double wholeFrameTolerance = 1e-9;  // keeps whole numbers of frames from rounding up

int framesFor(double seconds) {
    return static_cast<int>(std::ceil(seconds / JitterEstimator::frame - wholeFrameTolerance));
}

}  // namespace

PlayoutPolicy& PlayoutPolicy::shared() {
    static PlayoutPolicy instance;
    return instance;
}

void PlayoutPolicy::setMinimum(double milliseconds) {
    const double value = std::isfinite(milliseconds) ? std::clamp(milliseconds, 0.0, maximumMilliseconds) : 0;
    std::lock_guard guard(lock_);
    floor_ = value;
}

double PlayoutPolicy::minimumMilliseconds() const {
    std::lock_guard guard(lock_);
    return floor_;
}

VoiceProcessingPolicy& VoiceProcessingPolicy::shared() {
    static VoiceProcessingPolicy instance;
    return instance;
}

VoiceProcessingMode VoiceProcessingPolicy::mode() const {
    std::lock_guard guard(lock_);
    return current_;
}

void VoiceProcessingPolicy::setMode(VoiceProcessingMode mode) {
    std::lock_guard guard(lock_);
    current_ = mode;
}

void JitterEstimator::arrival(double now) {
    if (last_) {
        const double d = now - *last_;
        if (d >= 0 && d < jitterGapLimit) jitter_ += (std::abs(d - frame) - jitter_) * jitterGain;
        if (d > 0) spike_ *= std::exp(-std::min(d, longestDecayGap) / spikeDecay);
        if (d > spikeThreshold && d < pauseGap) spike_ = std::max(spike_, std::min(d, spikeCap));
    }
    last_ = now;
}

int JitterEstimator::target() const {
    const int fromJitter = framesFor(3 * jitter_ + frame);
    const int fromSpike = framesFor(spike_);
    const int fromMinimum = framesFor((policy_ ? policy_->minimumMilliseconds() : 0) / 1000);
    return std::min(maximumFrames, std::max({2, fromJitter, fromSpike, fromMinimum}));
}

}  // namespace veltrano
