/*
 * Frames copied into per-player rings by the playback thread are summed here into the output
 * stream, and a frame played to its end sends its token back through a completion ring. Starting
 * and stopping only change atomics that the render reads while it walks the rings, because the
 * render side alone may remove frames from them. The mix is built in mono float blocks, scaled by
 * the volume and written to the mapped channels.
 */
#include "audio/Mixer.h"

#include <algorithm>
#include <chrono>

#include "core/Samples.h"

namespace veltrano {

namespace {
constexpr std::size_t block = 256;  // sample frames mixed per pass, on the stack
constexpr std::size_t rearmSamples = 4800;  // 0.1 s below the probe level before it fires again
}

// On the heap because 64 players with 64 frames of 1920 bytes each take close to 8 MB.
Mixer::Mixer() : players_(std::make_unique<std::array<Player, players>>()) {}

bool Mixer::schedule(int player, std::uint64_t token, std::span<const std::uint8_t> frame) {
    auto& target = (*players_)[static_cast<std::size_t>(player)];
    const auto cut = target.cut.load(std::memory_order_relaxed);
    return target.ring.push([&](Scheduled& slot) {
        slot.cut = cut;
        slot.token = token;
        for (int i = 0; i < AudioFrame::samples; ++i)
            slot.samples[static_cast<std::size_t>(i)] = samples::load(frame.data() + 2 * i);
    });
}

void Mixer::start(int player) { (*players_)[static_cast<std::size_t>(player)].running.store(true, std::memory_order_release); }

void Mixer::stop(int player) {
    auto& target = (*players_)[static_cast<std::size_t>(player)];
    target.running.store(false, std::memory_order_release);
    // Frames scheduled under the old count become stale at once: when the count goes from 3 to 4,
    // the render discards those marked 3 without a completion and plays those marked 4 after the
    // next start.
    target.cut.fetch_add(1, std::memory_order_acq_rel);
}

std::optional<Mixer::Completion> Mixer::completed() {
    auto* front = completions_.front();
    if (!front) return std::nullopt;
    const auto completion = *front;
    completions_.pop();
    return completion;
}

std::optional<double> Mixer::probed() {
    auto* front = probes_.front();
    if (!front) return std::nullopt;
    const double time = *front;
    probes_.pop();
    return time;
}

void Mixer::render(std::int16_t* out, std::size_t frames) {
    const float volume = volume_.load(std::memory_order_relaxed);
    const int probe = probeLevel_.load(std::memory_order_relaxed);
    const double now = probe > 0 ? std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() : 0;
    const std::size_t channels = map_.size();
    rendered_.fetch_add(frames, std::memory_order_relaxed);
    float mix[block];
    while (frames > 0) {
        const std::size_t count = std::min(frames, block);
        std::fill(mix, mix + count, 0.0f);
        for (int p = 0; p < players; ++p) {
            auto& player = (*players_)[static_cast<std::size_t>(p)];
            std::size_t filled = 0;
            while (filled < count) {
                auto* front = player.ring.front();
                if (!front) break;
                // Read after the frame: a stop, a frame scheduled after it and a start may all come
                // between two of our reads, and a stop count read before the frame would take that
                // frame for one of the stopped ones, losing it without a completion.
                if (front->cut != player.cut.load(std::memory_order_acquire)) {  // stopped since it was scheduled
                    player.ring.pop();
                    player.position = 0;
                    continue;
                }
                // Frames stay in the ring until the start, so a backlog can be scheduled first.
                if (!player.running.load(std::memory_order_acquire)) break;
                // With 900 of a frame's 960 samples played and 256 wanted, 60 come from this frame
                // and the loop takes the other 196 from the next.
                const std::size_t take = std::min(count - filled, AudioFrame::samples - player.position);
                for (std::size_t i = 0; i < take; ++i)
                    mix[filled + i] += static_cast<float>(front->samples[player.position + i]);
                filled += take;
                player.position += take;
                if (player.position == AudioFrame::samples) {
                    // Pushed before the pop, which hands the slot holding the token back to the
                    // producer.
                    completions_.push([&](Completion& c) { c = {p, front->token}; });
                    player.ring.pop();
                    player.position = 0;
                }
            }
            if (filled < count && player.running.load(std::memory_order_relaxed))
                starved_.fetch_add(1, std::memory_order_relaxed);
        }
        for (std::size_t i = 0; i < count; ++i) {
            // The volume applies to the float sum: two samples of 20000 make 40000, beyond 16
            // bits, and come out as 28000 at volume 0.7.
            const std::int16_t value = samples::roundToSample(static_cast<double>(mix[i] * volume));
            if (probe > 0) {
                if (std::abs(static_cast<int>(value)) >= probe && sinceProbe_ > rearmSamples) {
                    probes_.push([&](double& at) { at = now; });
                    sinceProbe_ = 0;
                } else {
                    ++sinceProbe_;
                }
            }
            // Silent channels are written too, so the caller need not clear the buffer; a map of
            // {-1, 0} puts the mix on the second channel alone.
            for (std::size_t c = 0; c < channels; ++c) out[i * channels + c] = map_[c] == 0 ? value : 0;
        }
        out += count * channels;
        frames -= count;
    }
}

}  // namespace veltrano
