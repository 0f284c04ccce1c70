#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/AudioFrame.h"
#include "audio/FrameRing.h"

namespace veltrano {

// The players and the mix of one AudioIO. The playback thread schedules frames on players and
// starts and stops them; the audio server's thread renders the mix into the output stream and
// reports each frame it has played back. The two meet only in lock-free rings and atomics, so the
// render never allocates, locks or waits.
class Mixer {
public:
    static constexpr int players = 64;
    static constexpr std::size_t framesPerPlayer = 64;  // more than the largest backlog (25 + 8)
    static constexpr float defaultVolume = 0.7f;

    // A frame that has been played back to its end: which player, and the token it was scheduled with.
    struct Completion {
        int player = 0;
        std::uint64_t token = 0;
    };

    Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    // ---- playback thread ----
    // False when the player's ring is full (the frame is lost).
    bool schedule(int player, std::uint64_t token, std::span<const std::uint8_t> frame);
    void start(int player);
    // Stops the player and discards what it still holds.
    void stop(int player);
    // The next completion, if any.
    std::optional<Completion> completed();

    // ---- any thread, before or while rendering ----
    void setVolume(float volume) { volume_.store(volume, std::memory_order_relaxed); }
    float volume() const { return volume_.load(std::memory_order_relaxed); }
    // Where the mono mix goes in an interleaved stream of `map.size()` channels: 0 = the mix,
    // -1 = silence. Set before rendering starts.
    void setChannelMap(std::vector<int> map) { map_ = std::move(map); }
    std::size_t channels() const { return map_.size(); }

    // ---- audio server's thread ----
    // Writes `frames` interleaved sample frames of the mix into `out` (frames × channels samples).
    void render(std::int16_t* out, std::size_t frames);
    // Measurement: when the mix first reaches `level` after having been below it for a tenth of a
    // second, the steady_clock time of that render call goes into a ring (the benchmark's view of
    // when a signal was handed to the server). 0 turns it off.
    void setProbe(std::int16_t level) { probeLevel_.store(level, std::memory_order_relaxed); }
    // The next probe time in seconds of steady_clock, if any (one reader).
    std::optional<double> probed();

    // Render calls in which a started player had nothing to play.
    std::uint64_t starved() const { return starved_.load(std::memory_order_relaxed); }
    // Sample frames rendered since construction: the device's pace, as the server asked for them.
    std::uint64_t rendered() const { return rendered_.load(std::memory_order_relaxed); }

private:
    struct Scheduled {
        std::uint64_t cut = 0;    // the player's stop count when scheduled; older ones are discarded
        std::uint64_t token = 0;  // handed back in the completion
        std::array<std::int16_t, AudioFrame::samples> samples{};
    };
    struct Player {
        FrameRing<Scheduled, framesPerPlayer> ring;
        std::atomic<std::uint64_t> cut{0};
        std::atomic<bool> running{false};
        std::size_t position = 0;  // render side: samples of the front frame already played
    };

    std::unique_ptr<std::array<Player, players>> players_;
    FrameRing<Completion, 4096> completions_;
    std::atomic<float> volume_{defaultVolume};
    std::atomic<std::uint64_t> starved_{0};
    std::atomic<std::uint64_t> rendered_{0};
    std::vector<int> map_{0};
    std::atomic<std::int16_t> probeLevel_{0};
    std::size_t sinceProbe_ = 0;  // render side: samples since the last probe fired
    FrameRing<double, 64> probes_;
};

}  // namespace veltrano
