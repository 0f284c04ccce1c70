#include "core/VoiceActivity.h"

#include <algorithm>
#include <cstddef>

#include "core/Samples.h"

namespace veltrano {

namespace {

// Mean of (sample / 32768)^2 above which a frame counts as sound: about -48 dBFS, so that a
// constant level of 132 or more is sound and 131 is not.
constexpr double signalPower = 1.6e-5;
constexpr double fullScalePower = 32768.0 * 32768.0;

// Summed in integers: each (s / 32768)^2 is s^2 / 2^30 exactly, so this is the same sum as in
// double precision without rounding, and it vectorises.
VELTRANO_SAMPLE_LOOP std::int64_t sumOfSquares(const std::uint8_t* data, std::size_t count) {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t s = samples::load(data + 2 * i);
        sum += s * s;
    }
    return sum;
}

}  // namespace

bool VoiceActivity::containsSignal(std::span<const std::uint8_t> frame) {
    if (frame.size() < 2 || frame.size() % 2 != 0) return false;
    const std::size_t count = frame.size() / 2;
    const std::int64_t sum = sumOfSquares(frame.data(), count);
    return static_cast<double>(sum) / fullScalePower / static_cast<double>(count) > signalPower;
}

void VoiceActivity::record(const std::string& speaker, double now) {
    const auto found = lastSignal_.find(speaker);
    if (found != lastSignal_.end()) {
        found->second = now;
        return;
    }
    if (lastSignal_.size() >= mostSpeakers) {
        const auto quietest = std::min_element(lastSignal_.begin(), lastSignal_.end(),
                                               [](const auto& a, const auto& b) { return a.second < b.second; });
        lastSignal_.erase(quietest);
    }
    lastSignal_.emplace(speaker, now);
}

std::set<std::string> VoiceActivity::active(double now) {
    std::set<std::string> speakers;
    for (auto entry = lastSignal_.begin(); entry != lastSignal_.end();) {
        if (now - entry->second < activeSeconds) {
            speakers.insert(speakers.end(), entry->first);
            ++entry;
        } else {
            entry = lastSignal_.erase(entry);
        }
    }
    return speakers;
}

void ReceivedVoiceActivity::receive(std::span<const std::uint8_t> frame, const std::string& speaker, double now) {
    if (!VoiceActivity::containsSignal(frame)) return;
    std::lock_guard guard(lock_);
    activity_.record(speaker, now);
    latest_ = speaker;
}

ReceivedVoiceActivity::Snapshot ReceivedVoiceActivity::snapshot(double now) {
    std::lock_guard guard(lock_);
    return Snapshot{activity_.active(now), latest_};
}

}  // namespace veltrano
