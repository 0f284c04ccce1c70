#pragma once

#include <mutex>
#include <optional>

#include "core/AudioLevels.h"

namespace veltrano {

// The participant's minimum playout delay, shared by every speaker's estimator in the process.
class PlayoutPolicy {
public:
    static constexpr double maximumMilliseconds = 500;

    static PlayoutPolicy& shared();

    PlayoutPolicy() = default;
    PlayoutPolicy(const PlayoutPolicy&) = delete;
    PlayoutPolicy& operator=(const PlayoutPolicy&) = delete;

    // Clamped to 0 ... 500; a non-finite value counts as 0.
    void setMinimum(double milliseconds);
    double minimumMilliseconds() const;

private:
    mutable std::mutex lock_;
    double floor_ = 0;  // milliseconds, always within 0 ... 500
};

// The participant's voice-processing choice for the process.
class VoiceProcessingPolicy {
public:
    static VoiceProcessingPolicy& shared();

    VoiceProcessingPolicy() = default;
    VoiceProcessingPolicy(const VoiceProcessingPolicy&) = delete;
    VoiceProcessingPolicy& operator=(const VoiceProcessingPolicy&) = delete;

    VoiceProcessingMode mode() const;
    void setMode(VoiceProcessingMode mode);

private:
    mutable std::mutex lock_;
    VoiceProcessingMode current_ = VoiceProcessingMode::automatic;
};

// Watches one speaker's frame arrivals and decides how many 20 ms frames to hold back before
// playing. A plain value: used only on its owner's thread.
class JitterEstimator {
public:
    static constexpr double frame = 0.02;      // seconds
    static constexpr int maximumFrames = 25;   // largest target, 0.5 s
    static constexpr double spikeDecay = 3;    // seconds, time constant of the spike's decay

    // Without a policy the participant's minimum counts as 0 ms.
    explicit JitterEstimator(const PlayoutPolicy* policy = nullptr) : policy_(policy) {}

    // Seconds of steady_clock, as supplied by the caller.
    void arrival(double now);

    double jitter() const { return jitter_; }
    double spike() const { return spike_; }

    int target() const;                                // frames, 2 ... 25
    int limit() const { return target() + 8; }         // backlog at which the player is reset
    double startTimeout() const { return target() * frame + frame; }  // seconds

private:
    double jitter_ = 0.01;  // smoothed deviation of the gaps from one frame, seconds
    double spike_ = 0;      // recent largest delay, decaying, seconds
    std::optional<double> last_;
    const PlayoutPolicy* policy_;
};

}  // namespace veltrano
