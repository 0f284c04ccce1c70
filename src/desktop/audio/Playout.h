#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/AudioFrame.h"
#include "core/JitterEstimator.h"
#include "audio/Mixer.h"

namespace veltrano {

// Per-speaker playout: each source gets a player of the mixer and a jitter estimator, holds frames
// back until the estimator's target is reached, resets when its backlog reaches the limit, and goes
// idle 0.15 s after its last frame has played. Lives on the playback thread; times are seconds of
// steady_clock given by the caller.
class Playout {
public:
    static constexpr double idleStop = 0.15;  // seconds without frames before a drained player stops

    Playout(Mixer& mixer, const PlayoutPolicy* policy);

    // One 1920-byte frame of `source`. A new source takes a free player; with none free it takes the
    // player of the longest-idle speaker (nothing waiting or queued, not playing); with none idle
    // either the frame is dropped.
    void play(std::span<const std::uint8_t> frame, const std::string& source, double now);
    // Housekeeping every 20 ms: late starts and idle stops.
    void tick(double now);
    // Applies the completions the mixer reported.
    void collect();
    // Stops every player and forgets every speaker; the pool is full again.
    void clear();

    struct SpeakerState {
        int player = -1;
        std::size_t waiting = 0;
        int queued = 0;
        bool playing = false;
        int target = 0;
        int limit = 0;
    };
    // Nothing when the source has no speaker.
    std::optional<SpeakerState> speaker(const std::string& source) const;
    std::size_t speakerCount() const { return speakers_.size(); }
    std::size_t freePlayers() const { return free_.size(); }

private:
    struct Speaker {
        int player = -1;
        std::vector<Bytes> waiting;
        int queued = 0;
        bool playing = false;
        std::uint64_t epoch = 0;
        double lastArrival = 0;
        JitterEstimator jitter;
    };

    void drain(Speaker& speaker);
    void stopPlayer(Speaker& speaker);
    std::uint64_t nextEpoch() { return ++epochs_; }

    Mixer& mixer_;
    const PlayoutPolicy* policy_;
    std::vector<int> free_;  // taken from the end
    std::map<std::string, Speaker> speakers_;
    std::map<std::uint64_t, std::string> byEpoch_;  // the speaker a completion token belongs to
    std::uint64_t epochs_ = 0;
};

}  // namespace veltrano
