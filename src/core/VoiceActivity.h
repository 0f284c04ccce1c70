#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>

namespace veltrano {

// Who has been heard recently, learnt from the audio itself. A plain value with no lock.
class VoiceActivity {
public:
    static constexpr double activeSeconds = 0.45;  // a speaker counts as active this long after its last sound
    // Speakers kept at once, as many as a central has accounts: a sender that names a new speaker
    // in every frame holds no more than this between two polls.
    static constexpr std::size_t mostSpeakers = 256;

    // Whether a frame of 16-bit little-endian samples carries sound: mean power above about -48 dBFS.
    // An empty or odd-sized frame never does.
    static bool containsSignal(std::span<const std::uint8_t> frame);

    // A new speaker when `mostSpeakers` are kept takes the place of the one heard least recently.
    void record(const std::string& speaker, double now);
    // The speakers heard within the last 0.45 s; forgets the others.
    std::set<std::string> active(double now);

private:
    std::map<std::string, double> lastSignal_;  // speaker -> time of its latest frame with signal
};

// Voice activity of one client session: fed by the receive loop, polled by the main thread.
class ReceivedVoiceActivity {
public:
    struct Snapshot {
        std::set<std::string> speakers;
        std::optional<std::string> latest;  // stays set after its speaker falls silent

        bool operator==(const Snapshot&) const = default;
    };

    ReceivedVoiceActivity() = default;
    ReceivedVoiceActivity(const ReceivedVoiceActivity&) = delete;
    ReceivedVoiceActivity& operator=(const ReceivedVoiceActivity&) = delete;

    void receive(std::span<const std::uint8_t> frame, const std::string& speaker, double now);
    Snapshot snapshot(double now);

private:
    std::mutex lock_;  // guards both fields
    VoiceActivity activity_;
    std::optional<std::string> latest_;
};

}  // namespace veltrano
