/*
 * Checks how level settings become gains on 16-bit audio frames, and how the settings travel as
 * JSON. The processor tests load settings with update(), push constant frames through and compare
 * the output byte for byte with a gain recomputed here. Times are passed in as plain seconds, so
 * ducking is tested without waiting. A processor remembers recent voice, so the order of calls
 * within a test matters. The last tests hold scale() against a plain reference formula, with
 * random gains and gains that hit rounding ties.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/AudioFrame.h"
#include "core/AudioLevels.h"
#include "core/JitterEstimator.h"

using nlohmann::json;
using veltrano::AudioFrame;
using veltrano::AudioLevelProcessor;
using veltrano::AudioLevelSettings;
using veltrano::Bytes;
using veltrano::ChannelLevels;
using veltrano::VoiceProcessingMode;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// ---- settings and their JSON

TEST(AudioLevelSettingsTest, MinimalJsonIsTheDefaults) {
    // Checked in both directions: absent optional fields read as unset, and unset ones are left
    // out on writing instead of being written as null.
    const auto decoded = veltrano::levelSettingsFromJson(json::parse(R"({"microphoneDB":0,"outputDB":0,"channels":{}})"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, AudioLevelSettings{});
    EXPECT_EQ(json(AudioLevelSettings{}), json::parse(R"({"microphoneDB":0,"outputDB":0,"channels":{}})"));
}

TEST(AudioLevelSettingsTest, EveryFieldSurvivesARoundTrip) {
    AudioLevelSettings settings;
    settings.microphoneDB = 3.5;
    settings.outputDB = -70;  // out of range values are kept; they are limited only in use
    settings.channels = {{"Câmera", {-6, 2}}, {"Direção", {20, -30}}};
    settings.priorityChannel = "Direção";
    settings.programFeed = "PGM";
    settings.programDB = -10;
    settings.bufferMs = 750;
    settings.voiceProcessing = VoiceProcessingMode::off;
    const auto text = json(settings).dump();
    EXPECT_EQ(veltrano::levelSettingsFromJson(json::parse(text)), settings);
}

// An explicit null counts as absent for these optional fields, whereas a null microphoneDB makes
// the whole record unreadable, as the next test shows.
TEST(AudioLevelSettingsTest, NullOptionalsReadAsAbsentAndUnknownKeysAreIgnored) {
    const auto decoded = veltrano::levelSettingsFromJson(json::parse(
        R"({"microphoneDB":1,"outputDB":2,"channels":{"A":{"receiveDB":-3,"sendDB":4}},"programDB":null,
            "priorityChannel":null,"bufferMs":750,"future":[1,2]})"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->programDB, std::nullopt);
    EXPECT_EQ(decoded->priorityChannel, std::nullopt);
    EXPECT_EQ(decoded->bufferMs, 750);
    EXPECT_EQ(decoded->channels.at("A"), (ChannelLevels{-3, 4}));
}

// One bad field costs the whole record: the result is nullopt, not partly filled settings. The
// inputs are all valid JSON, so the refusal comes from levelSettingsFromJson and not from the
// parser. Neither true nor "0" passes as a number.
TEST(AudioLevelSettingsTest, RefusesMalformedRecordsAsAWhole) {
    const char* refused[] = {
        R"({"microphoneDB":0,"outputDB":0})",
        R"({"microphoneDB":0,"outputDB":0,"channels":{"A":{"receiveDB":0}}})",
        R"({"microphoneDB":0,"outputDB":0,"channels":{},"voiceProcessing":"auto"})",
        R"({"microphoneDB":0,"outputDB":0,"channels":{},"voiceProcessing":1})",
        R"({"microphoneDB":null,"outputDB":0,"channels":{}})",
        R"({"microphoneDB":"0","outputDB":0,"channels":{}})",
        R"({"microphoneDB":true,"outputDB":0,"channels":{}})",
        R"({"microphoneDB":0,"outputDB":0,"channels":[]})",
        R"({"microphoneDB":0,"outputDB":0,"channels":{"A":[0,0]}})",
        R"({"microphoneDB":0,"outputDB":0,"channels":{},"priorityChannel":5})",
        R"({"microphoneDB":0,"outputDB":0,"channels":{},"bufferMs":"100"})",
        R"([0,0,{}])",
    };
    for (const char* text : refused) EXPECT_EQ(veltrano::levelSettingsFromJson(json::parse(text)), std::nullopt) << text;
}

// JSON has no NaN or infinity, and nlohmann's dump() writes them as null. The writer has to
// replace them first: a null microphoneDB would be refused on reading, and a null programDB would
// come back as unset instead of 0.
TEST(AudioLevelSettingsTest, NonFiniteLevelsAreWrittenAsWhatTheyCountAs) {
    AudioLevelSettings settings;
    settings.microphoneDB = nan;
    settings.outputDB = -inf;
    settings.channels["A"] = {inf, nan};
    settings.programDB = nan;
    settings.bufferMs = inf;
    const auto decoded = veltrano::levelSettingsFromJson(json::parse(json(settings).dump()));
    ASSERT_TRUE(decoded);
    AudioLevelSettings zeros;
    zeros.channels["A"] = {};
    zeros.programDB = 0;
    zeros.bufferMs = 0;
    EXPECT_EQ(*decoded, zeros);
}

// These gains come from sendDB, bounded to -20..12. Channel C has a receiveDB of -60, which mutes
// reception, and is still listed with its send gain of 0.
TEST(AudioLevelSettingsTest, TransmitGainsListEveryChannelLimited) {
    AudioLevelSettings settings;
    EXPECT_TRUE(settings.transmitGains().empty());
    settings.channels = {{"A", {0, 20}}, {"B", {0, -30}}, {"C", {-60, 0}}, {"D", {0, nan}}};
    EXPECT_EQ(settings.transmitGains(), (std::map<std::string, double>{{"A", 12}, {"B", -20}, {"C", 0}, {"D", 0}}));
}

// Non-finite values become 0, not the nearest limit: inf gives 0 rather than 12, and -inf gives 0
// rather than -20.
TEST(AudioLevelSettingsTest, BoundedLimitsUserGains) {
    struct Case {
        double value, lower, expected;
    };
    const Case cases[] = {{-40, -60, -40}, {inf, -20, 0}, {-inf, -20, 0}, {nan, -20, 0},
                          {20, -20, 12},   {-30, -20, -20}, {5.5, -20, 5.5}};
    for (const auto& c : cases) EXPECT_EQ(AudioLevelSettings::bounded(c.value, c.lower), c.expected) << c.value;
}

TEST(VoiceProcessingModeTest, NamesAndHeadphones) {
    EXPECT_EQ(veltrano::allVoiceProcessingModes,
              (std::array{VoiceProcessingMode::automatic, VoiceProcessingMode::on, VoiceProcessingMode::off}));
    for (const auto mode : veltrano::allVoiceProcessingModes)
        EXPECT_EQ(veltrano::voiceProcessingModeFrom(veltrano::toString(mode)), mode);
    EXPECT_EQ(veltrano::voiceProcessingModeFrom("Automatic"), std::nullopt);
    EXPECT_EQ(json(VoiceProcessingMode::on), "on");
    EXPECT_TRUE(veltrano::enabled(VoiceProcessingMode::on, true));
    EXPECT_FALSE(veltrano::enabled(VoiceProcessingMode::off, true));
    // Automatic follows the second argument and is enabled when it is false; off gives the same
    // answer for both values.
    EXPECT_FALSE(veltrano::enabled(VoiceProcessingMode::automatic, true));
    EXPECT_TRUE(veltrano::enabled(VoiceProcessingMode::automatic, false));
    EXPECT_FALSE(veltrano::enabled(VoiceProcessingMode::off, false));
}

// ---- the processor

constexpr std::int16_t loud = 1000;  // a frame of this constant carries signal
constexpr std::int16_t quiet = 100;  // below the voice threshold

Bytes constantFrame(std::int16_t value) { return AudioFrame::dataOf(std::vector<std::int16_t>(AudioFrame::samples, value)); }

// The frame as it must come out at a gain of db; nothing: silence.
Bytes expectedFrame(std::int16_t value, std::optional<double> db) {
    // Muting is not just a very low gain: 1000 at -60 dB would still round to 1, but a muted frame
    // must be all zeros.
    if (!db) return Bytes(AudioFrame::bytes, 0);
    // std::round takes halves away from zero, and the clamp keeps the cast in range. At -6 dB,
    // 1000 * 0.50119 gives 501.
    const double scaled = std::clamp(std::round(value * std::pow(10.0, *db / 20)), -32768.0, 32767.0);
    return constantFrame(static_cast<std::int16_t>(scaled));
}

constexpr std::optional<double> silence = std::nullopt;
using Groups = std::optional<std::vector<std::string>>;
using Gains = std::optional<std::map<std::string, double>>;

// One call on the processor and the gain it must show. The table names just the fields that differ
// from these defaults; designated initialisers must follow declaration order, so reordering the
// fields breaks it.
struct Step {
    enum { receive, program } kind = receive;
    double at = 0;
    // nullopt and an empty list differ: without groups a frame plays at 0 dB, with an empty list
    // it is silent.
    Groups groups = std::vector<std::string>{"A"};
    bool direct = false;
    // Added per channel to receiveDB after bounding, so -30 counts as -20.
    Gains sendGains = std::nullopt;
    // A priority call plays whatever its channel's level is, and lowers other voices for half a
    // second.
    bool priority = false;
    std::int16_t level = loud;
    std::optional<double> gainDB;  // the gain the output must show; silence: all zeros (always given)
};

struct ProcessorCase {
    const char* name;
    AudioLevelSettings settings;
    std::vector<Step> steps;

    // GoogleTest finds this by argument-dependent lookup and prints the name instead of the
    // struct's raw bytes.
    friend void PrintTo(const ProcessorCase& c, std::ostream* os) { *os << c.name; }
};

AudioLevelSettings withChannels(std::map<std::string, ChannelLevels> channels, double outputDB = 0) {
    AudioLevelSettings settings;
    settings.channels = std::move(channels);
    settings.outputDB = outputDB;
    return settings;
}

AudioLevelSettings withPriorityChannel(std::string channel) {
    AudioLevelSettings settings;
    settings.priorityChannel = std::move(channel);
    return settings;
}

AudioLevelSettings withProgram(std::optional<double> programDB, double outputDB) {
    AudioLevelSettings settings;
    settings.programDB = programDB;
    settings.outputDB = outputDB;
    return settings;
}

using S = Step;
const std::vector<std::string> onA{"A"}, onD{"D"}, onAD{"A", "D"}, onB{"B"}, onAB{"A", "B"}, none{};

// The loudest candidate wins: A gives -6 + 0 = -6 and B gives 3 - 20 = -17, so -6 is played; a
// direct frame adds a candidate of 0. A duck ends exactly at half a second, so voice at 10 no
// longer counts at 10.5. Ducks do not add up: with a priority channel (-18) and a priority call
// (-40) both active the result is -40, not -58.
const ProcessorCase processorCases[] = {
    {"defaultsPassUnchanged", {}, {S{.gainDB = 0}}},
    {"receiveAtMuteThreshold", withChannels({{"A", {-60, 0}}}), {S{.gainDB = silence}}},
    {"receiveJustAboveMute", withChannels({{"A", {-59, 0}}}), {S{.gainDB = -59}}},
    {"loudestChannelWins", withChannels({{"A", {-6, 0}}, {"B", {3, 0}}}),
     {S{.groups = onAB, .sendGains = Gains{{{"A", 0}, {"B", -20}}}, .gainDB = -6}}},
    {"directAddsZeroCandidate", withChannels({{"A", {-6, 0}}, {"B", {3, 0}}}),
     {S{.groups = onAB, .direct = true, .sendGains = Gains{{{"A", 0}, {"B", -20}}}, .gainDB = 0}}},
    {"emptyGroupsAreSilent", {}, {S{.groups = none, .gainDB = silence}}},
    {"absentGroupsPlayAtZero", {}, {S{.groups = std::nullopt, .gainDB = 0}}},
    {"receiveAboveTwelveCountsAsTwelve", withChannels({{"A", {20, 0}}}), {S{.gainDB = 12}}},
    {"sendGainFloor", {}, {S{.sendGains = Gains{{{"A", -30}}}, .gainDB = -20}}},
    {"receiveHasNoTwentyFloor", withChannels({{"A", {-40, 0}}}), {S{.gainDB = -40}}},
    {"mutedOutputSilencesVoice", withChannels({}, -60), {S{.gainDB = silence}}},
    {"mutedOutputStillCarriesPriority", withChannels({}, -60), {S{.priority = true, .gainDB = -12}}},
    {"priorityCallDucksOthersForHalfASecond", {},
     {S{.at = 10, .groups = onB, .priority = true, .gainDB = 0}, S{.at = 10.3, .gainDB = -40},
      S{.at = 10.5, .gainDB = 0}}},
    {"silentPriorityFrameDoesNotExtend", {},
     {S{.at = 10, .groups = onB, .priority = true, .gainDB = 0},
      S{.at = 10.4, .groups = onB, .priority = true, .level = quiet, .gainDB = 0}, S{.at = 10.5, .gainDB = 0}}},
    {"priorityChannelDucksOtherChannels", withPriorityChannel("D"),
     {S{.at = 5, .groups = onD, .gainDB = 0}, S{.at = 5.2, .gainDB = -18}, S{.at = 5.2, .direct = true, .gainDB = 0},
      S{.at = 5.2, .groups = onAD, .gainDB = 0}, S{.at = 5.7, .gainDB = 0}}},
    {"priorityCallDuckDoesNotAdd", withPriorityChannel("D"),
     {S{.at = 5, .groups = onD, .gainDB = 0}, S{.at = 5, .groups = onB, .priority = true, .gainDB = 0},
      S{.at = 5.2, .gainDB = -40}}},
    {"mutedFrameStillHoldsTheDuck", withChannels({{"B", {-80, 0}}}),
     {S{.at = 1, .groups = onB, .priority = true, .gainDB = 0}, S{.at = 1, .groups = onB, .gainDB = silence},
      S{.at = 1.2, .gainDB = -40}}},
    {"programDefaultLevel", {}, {S{.kind = S::program, .gainDB = -6}}},
    {"programDuckedByVoiceOnly", {},
     {S{.at = 1, .groups = onB, .priority = true, .gainDB = 0}, S{.kind = S::program, .at = 1.2, .gainDB = -21},
      S{.kind = S::program, .at = 1.5, .gainDB = -6}}},
    {"programNotDuckedByQuietVoice", {},
     {S{.at = 1, .level = quiet, .gainDB = 0}, S{.kind = S::program, .at = 1.2, .gainDB = -6}}},
    {"programMutedByItsLevel", withProgram(-70, 0), {S{.kind = S::program, .gainDB = silence}}},
    {"programMutedByOutput", withProgram(std::nullopt, -60), {S{.kind = S::program, .gainDB = silence}}},
    {"programLevelsCapped", withProgram(20, 20), {S{.kind = S::program, .gainDB = 24}}},
};

class AudioLevelProcessorTest : public ::testing::TestWithParam<ProcessorCase> {};

TEST_P(AudioLevelProcessorTest, EachFrameGetsItsGain) {
    // The steps of a case share this processor, so earlier steps set up the ducking that later
    // ones meet. A new one per case keeps ducks from leaking between cases.
    AudioLevelProcessor processor;
    processor.update(GetParam().settings);
    int index = 0;
    for (const auto& step : GetParam().steps) {
        SCOPED_TRACE(::testing::Message() << "step " << index++ << " at " << step.at);
        const Bytes frame = constantFrame(step.level);
        // Program audio starts at -6 dB and drops by 15 to -21 after recent voice. Its own level
        // and the output level are each capped at 12, so 20 and 20 give 24.
        const Bytes out = step.kind == Step::program
                              ? processor.program(frame, step.at)
                              : processor.receive(frame, step.groups, step.direct, step.sendGains, step.priority, step.at);
        EXPECT_EQ(out, expectedFrame(step.level, step.gainDB));
    }
}

// The case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, AudioLevelProcessorTest, ::testing::ValuesIn(processorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One processor takes all the settings in turn, so each update() must replace the previous gain.
TEST(AudioLevelProcessorTest, MicrophoneGainIsLimited) {
    AudioLevelProcessor processor;
    const struct {
        double setting, applied;
    } cases[] = {{20, 12}, {-30, -20}, {-6, -6}, {nan, 0}};
    for (const auto& c : cases) {
        AudioLevelSettings settings;
        settings.microphoneDB = c.setting;
        processor.update(settings);
        EXPECT_EQ(processor.microphone(constantFrame(loud)), expectedFrame(loud, c.applied)) << c.setting;
    }
}

// update() replaces the settings but must keep the record of recent voice, or a settings change
// during a priority call would lift the duck. The frame at 10 counts up to 10.5, which is already
// outside.
TEST(AudioLevelProcessorTest, PriorityCallActivityOutlivesSettingsChanges) {
    AudioLevelProcessor processor;
    EXPECT_FALSE(processor.priorityCallActive(0));
    processor.receive(constantFrame(loud), Groups{onA}, false, std::nullopt, true, 10);
    processor.update(withChannels({{"A", {-6, 0}}}));
    EXPECT_TRUE(processor.priorityCallActive(10.4));
    EXPECT_FALSE(processor.priorityCallActive(10.5));
}

// update() also writes to two process-wide objects. The buffer is limited there, so 750 reads back
// as 500.
TEST(AudioLevelProcessorTest, UpdatePassesBufferAndVoiceProcessingOn) {
    AudioLevelProcessor processor;
    AudioLevelSettings settings;
    settings.bufferMs = 750;
    settings.voiceProcessing = VoiceProcessingMode::off;
    processor.update(settings);
    EXPECT_EQ(veltrano::PlayoutPolicy::shared().minimumMilliseconds(), 500);
    EXPECT_EQ(veltrano::VoiceProcessingPolicy::shared().mode(), VoiceProcessingMode::off);
    // Unset fields must return both policies to their defaults. This also leaves the shared
    // objects in that state for tests that run later.
    processor.update(AudioLevelSettings{});
    EXPECT_EQ(veltrano::PlayoutPolicy::shared().minimumMilliseconds(), 0);
    EXPECT_EQ(veltrano::VoiceProcessingPolicy::shared().mode(), VoiceProcessingMode::automatic);
}

// At 6 dB, 20000 * 1.995 is about 39905 and clips to 32767. A sample of 1 at -6 dB is 0.501 and
// rounds to 1, with -1 as its mirror image. NaN counts as 0 dB.
TEST(AudioLevelProcessorTest, ScaleRoundsAndClips) {
    const struct {
        std::int16_t in;
        double db;
        std::int16_t out;
    } cases[] = {{20000, 6, 32767}, {-20000, 6, -32768}, {1000, -6, 501}, {1, -6, 1}, {-1, -6, -1},
                 {-1000, -6, -501}, {1000, nan, 1000}, {1000, 100, 32767}, {32767, -200, 0}};
    for (const auto& c : cases) {
        const auto out = AudioLevelProcessor::scale(AudioFrame::dataOf(std::vector<std::int16_t>{c.in}), c.db);
        EXPECT_EQ(AudioFrame::samplesOf(out), std::vector<std::int16_t>{c.out}) << c.in << " by " << c.db;
    }
}

// An odd trailing byte is not a sample, so scaling keeps the length but writes 0 there. NaN takes
// that path too, although it counts as 0 dB, while a gain of exactly 0 hands the input back as it
// is.
TEST(AudioLevelProcessorTest, ScaleKeepsTheLength) {
    Bytes odd = constantFrame(1000);
    odd.push_back(0x55);
    const Bytes scaled = AudioLevelProcessor::scale(odd, -6);
    ASSERT_EQ(scaled.size(), odd.size());
    EXPECT_EQ(scaled.back(), 0);
    EXPECT_EQ(AudioLevelProcessor::scale(odd, nan).back(), 0);
    EXPECT_EQ(AudioLevelProcessor::scale(odd, 0), odd);  // untouched, odd byte included
    EXPECT_TRUE(AudioLevelProcessor::scale(Bytes{}, -6).empty());
}

// The gain as plainly defined: the factor 10^(g / 20) in double precision, each sample times it,
// rounded with halves away from zero, then clipped.
std::vector<std::int16_t> referenceScale(const std::vector<std::int16_t>& samples, double db) {
    if (db == 0) return samples;
    // Non-finite gains count as 0 dB, so -inf leaves the samples alone instead of silencing them.
    // A gain of 200 acts as 36, a factor of about 63.1.
    const double gain = std::clamp(std::isfinite(db) ? db : 0.0, -120.0, 36.0);
    const double factor = std::pow(10.0, gain / 20);
    std::vector<std::int16_t> out;
    for (const auto s : samples) out.push_back(static_cast<std::int16_t>(std::clamp(std::round(s * factor), -32768.0, 32767.0)));
    return out;
}

// A gain whose factor is exactly the given one, so that products land exactly on halves (odd
// samples times 0.5 or 1.5) or a hair below one (a sample of 1 times the largest double under 0.5).
double gainWithFactor(double factor) {
    // log10 and pow each round, so this first guess may miss the factor slightly. The search walks
    // outwards from it, one representable double at a time in both directions, until pow() gives
    // the factor exactly.
    double below = 20 * std::log10(factor), above = below;
    for (int step = 0; step < 1000; ++step) {
        if (std::pow(10.0, below / 20) == factor) return below;
        if (std::pow(10.0, above / 20) == factor) return above;
        below = std::nextafter(below, -inf);
        above = std::nextafter(above, inf);
    }
    // FAIL and ASSERT need a void function, so this records the failure and lets the function
    // return.
    ADD_FAILURE() << "no gain gives the factor " << factor;
    return 0;
}

// Random frames of every length (the vectorised loop has a tail) at random gains, and at gains that
// make exact ties and near-ties, from silence to clipping.
TEST(AudioLevelProcessorTest, ScaleMatchesThePlainFormulaEverywhere) {
    std::vector<double> gains = {gainWithFactor(0.5), gainWithFactor(1.5), gainWithFactor(0.75),
                                 gainWithFactor(std::nextafter(0.5, 0.0)), 36, -120, 200, -inf};
    std::mt19937 random(9);
    // Wider than the -120..36 limits, so that clamped gains can occur as well.
    std::uniform_real_distribution<double> anyGain(-130, 40);
    for (int i = 0; i < 200; ++i) gains.push_back(i % 2 == 0 ? anyGain(random) : std::round(anyGain(random)));
    for (std::size_t round = 0; round < gains.size(); ++round) {
        std::vector<std::int16_t> samples(1 + random() % (2 * AudioFrame::samples));
        for (auto& s : samples) s = static_cast<std::int16_t>(random());
        // Times the largest double under 0.5 it must round to 0. Adding 0.5 and truncating would
        // give 1, because that sum itself rounds up to 1.0.
        samples[0] = 1;  // the sample that meets the near-tie factor
        Bytes frame = AudioFrame::dataOf(samples);
        // The reference never sees this byte, so samplesOf has to drop it; the size check shows
        // that scale() kept its place.
        if (round % 3 == 0) frame.push_back(0x55);
        const Bytes scaled = AudioLevelProcessor::scale(frame, gains[round]);
        ASSERT_EQ(scaled.size(), frame.size());
        ASSERT_EQ(AudioFrame::samplesOf(scaled), referenceScale(samples, gains[round])) << "gain " << gains[round];
    }
}

}  // namespace
