#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/AudioFrame.h"

namespace veltrano {

enum class VoiceProcessingMode { automatic, on, off };

inline constexpr std::array<VoiceProcessingMode, 3> allVoiceProcessingModes = {
    VoiceProcessingMode::automatic, VoiceProcessingMode::on, VoiceProcessingMode::off};

// "automatic", "on", "off".
const char* toString(VoiceProcessingMode mode);
std::optional<VoiceProcessingMode> voiceProcessingModeFrom(std::string_view text);
// Automatic switches processing on only without headphones, where the speaker leaks into the microphone.
bool enabled(VoiceProcessingMode mode, bool headphones);

struct ChannelLevels {
    double receiveDB = 0;  // listening level of the channel; <= -60 mutes, above +12 counts as +12
    double sendDB = 0;     // gain of the own voice towards the channel's listeners; -20 ... +12 in use

    bool operator==(const ChannelLevels&) const = default;
};

// How loud things are for one participant. Values are kept as the user set them; they are limited
// where they are used, so that a setting outside the range survives a save and load unchanged.
struct AudioLevelSettings {
    double microphoneDB = 0;
    double outputDB = 0;
    std::map<std::string, ChannelLevels> channels;  // a channel without an entry: 0 dB both ways
    std::optional<std::string> priorityChannel;     // whose speech ducks the other channels
    std::optional<std::string> programFeed;         // chosen feed; the processor does not use it
    std::optional<double> programDB;                // absent: -6 dB
    std::optional<double> bufferMs;                 // minimum playout delay; absent: 0
    std::optional<VoiceProcessingMode> voiceProcessing;  // absent: automatic

    // A gain the participant adds to its own voice: non-finite counts as 0, then lower ... +12.
    static double bounded(double value, double lower);
    // Send gain per configured channel, as reported to the central in "levels".
    std::map<std::string, double> transmitGains() const;

    bool operator==(const AudioLevelSettings&) const = default;
};

// JSON with keys equal to the field names. Decoding throws nlohmann::json::exception and yields no
// partial record when a required key is missing or null, a value has the wrong type or
// "voiceProcessing" is not a mode. A non-finite level is written as 0, which is what it counts as,
// because JSON has no number for it.
void to_json(nlohmann::json& json, VoiceProcessingMode mode);
void from_json(const nlohmann::json& json, VoiceProcessingMode& mode);
void to_json(nlohmann::json& json, const ChannelLevels& levels);
void from_json(const nlohmann::json& json, ChannelLevels& levels);
void to_json(nlohmann::json& json, const AudioLevelSettings& settings);
void from_json(const nlohmann::json& json, AudioLevelSettings& settings);

// Nothing when the JSON is not a level settings record.
std::optional<AudioLevelSettings> levelSettingsFromJson(const nlohmann::json& json);

// Turns the participant's settings and the labels of each frame into one gain per frame: own
// microphone, every received voice with ducking under priority, and the program feed under voice.
// Safe to call from several threads (capture, receive loop, main thread); the lock is held only to
// read the settings and the three hold times, never while scaling or calling anything else.
class AudioLevelProcessor {
public:
    static constexpr double priorityCallDuckDB = -40;    // everything else, while a priority call is heard
    static constexpr double priorityListenDuckDB = -18;  // other channels, while the priority channel speaks
    static constexpr double programDuckDB = -15;         // program feed, while anyone speaks

    AudioLevelProcessor();
    AudioLevelProcessor(const AudioLevelProcessor&) = delete;
    AudioLevelProcessor& operator=(const AudioLevelProcessor&) = delete;

    // Also passes the playout minimum and the voice-processing mode on to the process-wide policies.
    void update(const AudioLevelSettings& settings);

    // Frames are taken and returned by value: a caller that moves its frame in gets it back scaled
    // in place, without any allocation.
    Bytes microphone(Bytes frame) const;
    // groups: channels through which this listener hears the talker (absent: not labelled);
    // sendGains: the talker's send gain per channel; now: seconds of steady_clock.
    Bytes receive(Bytes frame, const std::optional<std::vector<std::string>>& groups, bool direct,
                  const std::optional<std::map<std::string, double>>& sendGains, bool priority, double now);
    Bytes program(Bytes frame, double now);
    bool priorityCallActive(double now) const;

    // Multiplies every sample by 10^(db/20) (db limited to -120 ... +36, non-finite as 0), rounding
    // halves away from zero and clipping to 16 bits; exactly 0 dB returns the frame untouched.
    static Bytes scale(Bytes frame, double db);

private:
    mutable std::mutex lock_;
    // Replaced whole by update, so a call can keep reading its copy after releasing the lock.
    std::shared_ptr<const AudioLevelSettings> settings_;
    // Seconds until which each condition counts as active: the last qualifying frame with signal + 0.5 s.
    double priorityListenUntil_ = 0;
    double priorityCallUntil_ = 0;
    double voiceUntil_ = 0;
};

}  // namespace veltrano
