/*
 * Applies decibel gains to 16-bit PCM frames for microphone, received and program audio, and
 * converts the level settings to and from JSON. update() publishes an immutable settings snapshot
 * under lock_; the frame methods copy what they need under that lock and do the sample arithmetic
 * after releasing it. receive() also writes the hold deadlines that program() and
 * priorityCallActive() compare with their own now, so callers must pass seconds from one clock.
 * Each frame leaves through silence() or scale(), the latter taking the sum of the levels in dB.
 */
#include "core/AudioLevels.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "core/JitterEstimator.h"
#include "core/Samples.h"
#include "core/VoiceActivity.h"

namespace veltrano {

namespace {

constexpr double maximumGainDB = 12;
constexpr double userGainFloorDB = -20;
constexpr double muteDB = -60;               // a listening level at or below this mutes
constexpr double holdSeconds = 0.5;          // how long a frame with signal keeps a duck active
constexpr double mutedPriorityDB = -12;      // a priority call still reaches a muted output at this level
constexpr double defaultProgramDB = -6;
constexpr double scaleFloorDB = -120;
// Output, receive and send levels at their 12 dB maximum add up to exactly 36, so no permitted sum
// is cut.
constexpr double scaleCeilingDB = 36;
// A full-scale sample times the largest factor must stay inside the range samples::roundToSample
// takes: 10^(90 / 20) is about 31600, and 32768 times that is below 2^30.
static_assert(scaleCeilingDB < 90);

using json = nlohmann::json;

// Throws the library's own exception type, so levelSettingsFromJson() catches these refusals
// together with the library's errors.
[[noreturn]] void refuse(const json& at, const std::string& why) {
    throw json::type_error::create(302, why, &at);
}

// A required field: at() throws when the key is missing, and null is refused as not a number.
double number(const json& object, const char* key) {
    const json& value = object.at(key);
    if (!value.is_number()) refuse(value, std::string("\"") + key + "\" must be a number");
    return value.get<double>();
}

// A missing key and an explicit null both mean "not set", while a value of the wrong type throws.
// Types other than double and string are checked by their own from_json.
template <typename T>
std::optional<T> optionalField(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if constexpr (std::is_same_v<T, double>) {
        if (!found->is_number()) refuse(*found, std::string("\"") + key + "\" must be a number");
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!found->is_string()) refuse(*found, std::string("\"") + key + "\" must be a string");
    }
    return found->get<T>();
}

// JSON has no NaN or infinity; the library would write null, which number() refuses on reading
// back.
double finiteOrZero(double value) { return std::isfinite(value) ? value : 0; }

void requireObject(const json& value) {
    if (!value.is_object()) refuse(value, "an object is required");
}

// A listening level in use: nothing when it mutes.
std::optional<double> listening(double value) {
    // Tested before the mute threshold, because minus infinity would otherwise mute instead of
    // counting as 0 dB.
    if (!std::isfinite(value)) return 0.0;
    if (value <= muteDB) return std::nullopt;
    return std::min(value, maximumGainDB);
}

// Unlike listening(), this cannot mute: -60 becomes -20.
double userGain(double value) { return AudioLevelSettings::bounded(value, userGainFloorDB); }

void silence(Bytes& frame) { std::fill(frame.begin(), frame.end(), std::uint8_t{0}); }

VELTRANO_SAMPLE_LOOP void scaleSamples(std::uint8_t* data, std::size_t count, double factor) {
    for (std::size_t i = 0; i < count; ++i)
        samples::store(data + 2 * i, samples::roundToSample(samples::load(data + 2 * i) * factor));
}

}  // namespace

const char* toString(VoiceProcessingMode mode) {
    switch (mode) {
    case VoiceProcessingMode::automatic: return "automatic";
    case VoiceProcessingMode::on: return "on";
    case VoiceProcessingMode::off: return "off";
    }
    return "automatic";
}

std::optional<VoiceProcessingMode> voiceProcessingModeFrom(std::string_view text) {
    for (const auto mode : allVoiceProcessingModes)
        if (text == toString(mode)) return mode;
    return std::nullopt;
}

// Headphones matter only in automatic mode, which turns processing on without them.
bool enabled(VoiceProcessingMode mode, bool headphones) {
    switch (mode) {
    case VoiceProcessingMode::on: return true;
    case VoiceProcessingMode::off: return false;
    case VoiceProcessingMode::automatic: return !headphones;
    }
    return !headphones;
}

// NaN must be caught first, since std::clamp would pass it through. The lower bound must not
// exceed maximumGainDB.
double AudioLevelSettings::bounded(double value, double lower) {
    if (!std::isfinite(value)) return 0;
    return std::clamp(value, lower, maximumGainDB);
}

std::map<std::string, double> AudioLevelSettings::transmitGains() const {
    std::map<std::string, double> gains;
    for (const auto& [channel, levels] : channels) gains.emplace(channel, bounded(levels.sendDB, userGainFloorDB));
    return gains;
}

void to_json(json& out, VoiceProcessingMode mode) { out = toString(mode); }

void from_json(const json& in, VoiceProcessingMode& mode) {
    if (!in.is_string()) refuse(in, "a voice-processing mode must be a string");
    const auto parsed = voiceProcessingModeFrom(in.get_ref<const std::string&>());
    if (!parsed) refuse(in, "unknown voice-processing mode");
    mode = *parsed;
}

void to_json(json& out, const ChannelLevels& levels) {
    out = json{{"receiveDB", finiteOrZero(levels.receiveDB)}, {"sendDB", finiteOrZero(levels.sendDB)}};
}

void from_json(const json& in, ChannelLevels& levels) {
    requireObject(in);
    levels = ChannelLevels{number(in, "receiveDB"), number(in, "sendDB")};
}

// Unset optional fields are left out, and optionalField() reads them back as unset.
void to_json(json& out, const AudioLevelSettings& settings) {
    out = json{{"microphoneDB", finiteOrZero(settings.microphoneDB)},
               {"outputDB", finiteOrZero(settings.outputDB)},
               {"channels", json(settings.channels)}};
    if (settings.priorityChannel) out["priorityChannel"] = *settings.priorityChannel;
    if (settings.programFeed) out["programFeed"] = *settings.programFeed;
    if (settings.programDB) out["programDB"] = finiteOrZero(*settings.programDB);
    if (settings.bufferMs) out["bufferMs"] = finiteOrZero(*settings.bufferMs);
    if (settings.voiceProcessing) out["voiceProcessing"] = *settings.voiceProcessing;
}

void from_json(const json& in, AudioLevelSettings& settings) {
    requireObject(in);
    // Decoding into a local leaves the caller's settings untouched when any field throws. Levels
    // are not range-checked here; the limits apply where they are used.
    AudioLevelSettings decoded;
    decoded.microphoneDB = number(in, "microphoneDB");
    decoded.outputDB = number(in, "outputDB");
    const json& channels = in.at("channels");
    requireObject(channels);
    for (const auto& [name, levels] : channels.items()) decoded.channels.emplace(name, levels.get<ChannelLevels>());
    decoded.priorityChannel = optionalField<std::string>(in, "priorityChannel");
    decoded.programFeed = optionalField<std::string>(in, "programFeed");
    decoded.programDB = optionalField<double>(in, "programDB");
    decoded.bufferMs = optionalField<double>(in, "bufferMs");
    decoded.voiceProcessing = optionalField<VoiceProcessingMode>(in, "voiceProcessing");
    settings = std::move(decoded);
}

std::optional<AudioLevelSettings> levelSettingsFromJson(const json& in) {
    try {
        return in.get<AudioLevelSettings>();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// Starts with default settings so that settings_ is never null and the frame methods can
// dereference it unchecked.
AudioLevelProcessor::AudioLevelProcessor() : settings_(std::make_shared<const AudioLevelSettings>()) {}

void AudioLevelProcessor::update(const AudioLevelSettings& settings) {
    auto replacement = std::make_shared<const AudioLevelSettings>(settings);
    {
        std::lock_guard guard(lock_);
        // The old snapshot moves into replacement, which outlives the guard, so it is never
        // destroyed while the lock is held.
        settings_.swap(replacement);
    }
    // The policies have locks of their own, so they are set only after ours is released.
    PlayoutPolicy::shared().setMinimum(settings.bufferMs.value_or(0));
    // Unset fields are passed on as defaults, so removing one from the settings undoes an earlier
    // choice.
    VoiceProcessingPolicy::shared().setMode(settings.voiceProcessing.value_or(VoiceProcessingMode::automatic));
}

Bytes AudioLevelProcessor::microphone(Bytes frame) const {
    double gain;
    {
        std::lock_guard guard(lock_);
        gain = settings_->microphoneDB;
    }
    return scale(std::move(frame), userGain(gain));
}

bool AudioLevelProcessor::priorityCallActive(double now) const {
    std::lock_guard guard(lock_);
    return now < priorityCallUntil_;
}

Bytes AudioLevelProcessor::receive(Bytes frame, const std::optional<std::vector<std::string>>& groups, bool direct,
                                   const std::optional<std::map<std::string, double>>& sendGains, bool priority,
                                   double now) {
    // Measured on the incoming samples, before muting or scaling can change them.
    const bool signal = VoiceActivity::containsSignal(frame);
    std::shared_ptr<const AudioLevelSettings> settings;
    bool fromPriorityChannel;
    double priorityListenUntil;
    double priorityCallUntil;
    {
        std::lock_guard guard(lock_);
        // Sharing ownership keeps this snapshot alive after the unlock, even if update() replaces
        // it meanwhile.
        settings = settings_;
        fromPriorityChannel = settings->priorityChannel && groups &&
                              std::find(groups->begin(), groups->end(), *settings->priorityChannel) != groups->end();
        if (signal) {
            // Every frame with signal holds its conditions, even one that this listener ends up not hearing.
            const double until = now + holdSeconds;
            // Signal at 10.0 s holds until 10.5 s; the comparisons are strict, so a frame at
            // exactly 10.5 is no longer ducked.
            voiceUntil_ = until;
            if (priority) priorityCallUntil_ = until;
            if (fromPriorityChannel) priorityListenUntil_ = until;
        }
        priorityListenUntil = priorityListenUntil_;
        priorityCallUntil = priorityCallUntil_;
    }

    double duck = 0;  // a priority call itself is never ducked
    if (!priority) {
        // The two ducks never add up: the priority call wins, and it lowers direct calls and the
        // priority channel too.
        if (now < priorityCallUntil) duck = priorityCallDuckDB;
        else if (!direct && !fromPriorityChannel && now < priorityListenUntil) duck = priorityListenDuckDB;
    }

    // The loudest audible group decides; groups are not summed. Empty means that nothing lets the
    // frame through, which differs from 0 dB.
    std::optional<double> best;
    const auto consider = [&best](double candidate) { best = best ? std::max(*best, candidate) : candidate; };
    if (groups) {
        for (const auto& channel : *groups) {
            const auto levels = settings->channels.find(channel);
            // A channel without stored levels plays at 0 dB.
            const auto level = listening(levels == settings->channels.end() ? 0 : levels->second.receiveDB);
            // A muted group offers no candidate, but another group may still carry the frame.
            if (!level) continue;
            double send = 0;
            if (sendGains) {
                const auto gain = sendGains->find(channel);
                if (gain != sendGains->end()) send = userGain(gain->second);
            }
            consider(*level + send);
        }
    }
    // These frames get at least 0 dB here, so a priority call is heard even when all its groups
    // are muted.
    if (direct || !groups || priority) consider(0);

    auto output = listening(settings->outputDB);
    if (!output) {
        if (!priority) {
            silence(frame);
            return frame;
        }
        output = mutedPriorityDB;
    }
    // Reached when the group list is empty or every group in it is muted.
    if (!best) {
        silence(frame);
        return frame;
    }
    // With output at -6, a group at 3 and its send gain at -5, the sum is -8 dB before ducking.
    return scale(std::move(frame), duck + (*output + *best));
}

Bytes AudioLevelProcessor::program(Bytes frame, double now) {
    double outputDB;
    std::optional<double> programDB;
    double voiceUntil;
    {
        std::lock_guard guard(lock_);
        outputDB = settings_->outputDB;
        programDB = settings_->programDB;
        voiceUntil = voiceUntil_;
    }
    const auto level = listening(programDB.value_or(defaultProgramDB));
    const auto output = listening(outputDB);
    if (!level || !output) {
        silence(frame);
        return frame;
    }
    // Any received frame with signal ducks the program, even one that receive() silenced.
    const double duck = now < voiceUntil ? programDuckDB : 0;
    return scale(std::move(frame), *level + *output + duck);
}

Bytes AudioLevelProcessor::scale(Bytes frame, double db) {
    // Unity gain returns the frame byte for byte, including an odd last byte.
    if (db == 0) return frame;
    const double gain = std::clamp(finiteOrZero(db), scaleFloorDB, scaleCeilingDB);
    // Amplitude, not power: 20 dB is a factor of 10, and 6 dB about 2.
    const double factor = std::pow(10.0, gain / 20);
    scaleSamples(frame.data(), frame.size() / 2, factor);
    // An odd last byte is no whole sample and was not scaled, so it is cleared: of 1921 bytes, 960
    // samples are scaled and the final byte becomes 0.
    if (frame.size() % 2 != 0) frame.back() = 0;
    return frame;
}

}  // namespace veltrano
