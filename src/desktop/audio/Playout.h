#pragma once

#include <cstdint>
#include <map>
#include <optional>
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
//
// A device whose clock runs slower than the talker's (or that the server holds back after its
// underruns) plays fewer frames than arrive, so a playing speaker's backlog creeps up. Left alone it
// reaches the limit and the whole backlog goes at once, a hole of target + 8 frames for an excess of
// one; with the target raised by a loaded network that loses several times what the device could not
// play. So a backlog that stayed above its target + 1 for a whole trim window loses single frames,
// never two in a row, until it is back: the latency stays at the target and only the device's
// shortfall is lost.
class Playout {
public:
    static constexpr double idleStop = 0.15;  // seconds without frames before a drained player stops
    // Seconds a playing speaker's backlog must stay above its target + 1 before frames are trimmed
    // (the + 1 leaves room for where the device's reads fall between two arrivals); short enough
    // that a device 20 % slow is caught before the 8 frames above the target are.
    static constexpr double trimWindow = 0.5;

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

    // Each speaker heard since `since` (seconds, as given to play), by source: its backlog (queued and
    // waiting frames) and its target.
    struct Queue {
        std::string source;
        int backlog = 0;
        int target = 0;
    };
    std::vector<Queue> queues(double since) const;
    // Since construction: backlogs dropped at their limit, and received frames that will never play
    // (those resets' frames, trimmed frames, frames a full player or a full pool refused).
    std::uint64_t resets() const { return resets_; }
    std::uint64_t dropped() const { return dropped_; }

private:
    struct Speaker {
        int player = -1;
        std::vector<Bytes> waiting;
        int queued = 0;
        bool playing = false;
        std::uint64_t epoch = 0;
        double lastArrival = 0;
        JitterEstimator jitter;
        // Trimming while playing: since when every arrival found the backlog above its target + 1,
        // whether frames are being trimmed until it is back there, and whether the last arrival
        // was one of them.
        std::optional<double> aboveSince;
        bool trimming = false;
        bool trimmedLast = false;
    };

    void drain(Speaker& speaker);
    // Whether the arriving frame of a playing speaker is one to trim.
    bool trim(Speaker& speaker, double now);
    void stopPlayer(Speaker& speaker);
    std::uint64_t nextEpoch() { return ++epochs_; }

    Mixer& mixer_;
    const PlayoutPolicy* policy_;
    std::vector<int> free_;  // taken from the end
    std::map<std::string, Speaker> speakers_;
    std::map<std::uint64_t, std::string> byEpoch_;  // the speaker a completion token belongs to
    std::uint64_t epochs_ = 0;
    std::uint64_t resets_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace veltrano
