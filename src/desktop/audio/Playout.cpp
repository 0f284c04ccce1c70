/*
 * Received frames are held per source until enough have gathered to ride out uneven arrival, then
 * handed to one of the mixer's players. New frames come in through play(), while tick() must run
 * regularly to release short backlogs and stop idle players; both collect the mixer's completions
 * first, so that the queue counts are current. A speaker's epoch travels as the token of its
 * frames and ties a completion to the speaker that scheduled them. Nothing here locks, so the
 * calls belong on one thread.
 */
#include "audio/Playout.h"

#include <algorithm>

namespace veltrano {

Playout::Playout(Mixer& mixer, const PlayoutPolicy* policy) : mixer_(mixer), policy_(policy) {
    for (int p = 0; p < Mixer::players; ++p) free_.push_back(p);
}

void Playout::play(std::span<const std::uint8_t> frame, const std::string& source, double now) {
    if (frame.size() != AudioFrame::bytes) return;
    collect();
    auto found = speakers_.find(source);
    if (found == speakers_.end()) {
        int player = -1;
        if (!free_.empty()) {
            player = free_.back();
            free_.pop_back();
        } else {
            // A speaker that has nothing left to play gives its player up, the longest idle first;
            // one that is playing or holding frames is never cut.
            auto idle = speakers_.end();
            for (auto it = speakers_.begin(); it != speakers_.end(); ++it) {
                const auto& s = it->second;
                if (s.playing || s.queued > 0 || !s.waiting.empty()) continue;
                if (idle == speakers_.end() || s.lastArrival < idle->second.lastArrival) idle = it;
            }
            // No player is free or idle: the new source gets no entry and its frame is lost.
            if (idle == speakers_.end()) {
                ++dropped_;
                return;
            }
            player = idle->second.player;
            // Completions of this speaker that are still in the ring then find no owner.
            byEpoch_.erase(idle->second.epoch);
            speakers_.erase(idle);
            mixer_.stop(player);
        }
        Speaker fresh{player, {}, 0, false, nextEpoch(), now, JitterEstimator(policy_), std::nullopt, false, false};
        byEpoch_[fresh.epoch] = source;
        found = speakers_.emplace(source, std::move(fresh)).first;
    }
    auto& speaker = found->second;
    speaker.lastArrival = now;
    speaker.jitter.arrival(now);
    const int backlog = speaker.queued + static_cast<int>(speaker.waiting.size());
    // The arriving frame is not counted yet. With a limit of 8, five queued and three waiting
    // frames are discarded and counted as dropped, and the arriving frame begins a fresh backlog.
    // The new epoch keeps late completions of the discarded frames from lowering the new queue
    // count.
    if (backlog >= speaker.jitter.limit()) {
        byEpoch_.erase(speaker.epoch);
        speaker.epoch = nextEpoch();
        byEpoch_[speaker.epoch] = source;
        mixer_.stop(speaker.player);
        speaker.waiting.clear();
        speaker.queued = 0;
        speaker.playing = false;
        ++resets_;
        dropped_ += static_cast<std::uint64_t>(backlog);
    } else if (speaker.playing && trim(speaker, now)) {
        ++dropped_;
        return;
    }
    speaker.waiting.emplace_back(frame.begin(), frame.end());
    // A playing speaker passes its frames straight on; a stopped one gathers them up to its
    // target.
    if (speaker.playing || static_cast<int>(speaker.waiting.size()) >= speaker.jitter.target()) drain(speaker);
}

bool Playout::trim(Speaker& speaker, double now) {
    // With the arriving frame: the backlog the device will have to play through.
    const int backlog = speaker.queued + static_cast<int>(speaker.waiting.size()) + 1;
    // One frame over the target is tolerated: with a target of 3, a backlog of 4 clears the timer
    // and 5 starts it.
    if (backlog <= speaker.jitter.target() + 1) {
        speaker.aboveSince.reset();
        speaker.trimming = false;
    } else if (!speaker.aboveSince) {
        speaker.aboveSince = now;
    } else if (now - *speaker.aboveSince >= trimWindow) {
        // Above what is enough the whole window long: the device plays fewer than arrive.
        speaker.trimming = true;
    }
    // Every other arrival at most, so that no two frames in a row go.
    speaker.trimmedLast = speaker.trimming && !speaker.trimmedLast;
    return speaker.trimmedLast;
}

void Playout::drain(Speaker& speaker) {
    for (const auto& frame : speaker.waiting) {
        // A refused frame stays out of the queue count, since no completion would ever take it off
        // again.
        if (mixer_.schedule(speaker.player, speaker.epoch, frame))
            ++speaker.queued;
        else
            ++dropped_;
    }
    speaker.waiting.clear();
    if (!speaker.playing) {
        // Started after the scheduling, so that the render finds the backlog already in the ring.
        mixer_.start(speaker.player);
        speaker.playing = true;
        speaker.aboveSince.reset();
        speaker.trimming = false;
        speaker.trimmedLast = false;
    }
}

// The speaker keeps its entry, player and arrival history, so its next frames gather up to the
// target before it plays again.
void Playout::stopPlayer(Speaker& speaker) {
    mixer_.stop(speaker.player);
    speaker.playing = false;
}

void Playout::collect() {
    while (auto completion = mixer_.completed()) {
        auto owner = byEpoch_.find(completion->token);
        if (owner == byEpoch_.end()) continue;
        auto found = speakers_.find(owner->second);
        if (found == speakers_.end() || found->second.epoch != completion->token) continue;
        auto& speaker = found->second;
        speaker.queued = std::max(speaker.queued - 1, 0);
        if (speaker.queued == 0 && speaker.waiting.empty()) stopPlayer(speaker);
    }
}

void Playout::tick(double now) {
    collect();
    for (auto& [source, speaker] : speakers_) {
        // A burst shorter than the target would otherwise wait for frames that never come.
        if (!speaker.waiting.empty() && now - speaker.lastArrival > speaker.jitter.startTimeout()) drain(speaker);
        // A speaker whose frames the mixer all refused has no completion coming to stop it, so the
        // elapsed time does.
        if (speaker.playing && speaker.queued == 0 && now - speaker.lastArrival > idleStop) stopPlayer(speaker);
    }
}

void Playout::clear() {
    for (auto& [source, speaker] : speakers_) mixer_.stop(speaker.player);
    for (int p = 0; p < Mixer::players; ++p) mixer_.stop(p);
    while (mixer_.completed()) {
    }
    speakers_.clear();
    byEpoch_.clear();
    // Rebuilt whole, because the speakers just erased still held their players.
    free_.clear();
    for (int p = 0; p < Mixer::players; ++p) free_.push_back(p);
}

std::vector<Playout::Queue> Playout::queues(double since) const {
    std::vector<Queue> heard;
    for (const auto& [source, speaker] : speakers_) {
        if (speaker.lastArrival < since) continue;
        heard.push_back({source, speaker.queued + static_cast<int>(speaker.waiting.size()), speaker.jitter.target()});
    }
    return heard;
}

std::optional<Playout::SpeakerState> Playout::speaker(const std::string& source) const {
    auto found = speakers_.find(source);
    if (found == speakers_.end()) return std::nullopt;
    const auto& s = found->second;
    return SpeakerState{s.player, s.waiting.size(), s.queued, s.playing, s.jitter.target(), s.jitter.limit()};
}

}  // namespace veltrano
