// Cost of the per-frame audio work. Each wrapper runs beside bare libopus on the same frame, so its
// overhead shows as a ratio that a busy machine affects on both sides alike; conversion and level
// processing run in the same stream of frames, between codec calls, as they do in the application.
#include <benchmark/benchmark.h>

#include <opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "core/AudioFrame.h"
#include "core/AudioLevels.h"
#include "core/OpusCodec.h"

namespace veltrano {
namespace {

constexpr int streamFrames = 50;  // one second, cycled

// A second of voice-like sound: a gliding pitch with overtones and some breath noise, so that the
// codec works as hard as on speech rather than on a steady tone.
std::vector<std::vector<std::int16_t>> voiceFrames(int rate) {
    const int frameSamples = rate / 50;
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0, 600);
    std::vector<std::vector<std::int16_t>> frames(streamFrames, std::vector<std::int16_t>(frameSamples));
    double phase = 0;
    for (int f = 0; f < streamFrames; ++f) {
        for (int i = 0; i < frameSamples; ++i) {
            const double t = static_cast<double>(f * frameSamples + i) / rate;
            phase += 2 * std::numbers::pi * (140 + 60 * std::sin(2 * std::numbers::pi * 1.5 * t)) / rate;
            double v = 0;
            for (int h = 1; h <= 8; ++h) v += std::sin(h * phase) / h;
            frames[f][i] = static_cast<std::int16_t>(std::clamp(5000 * v + noise(random), -32768.0, 32767.0));
        }
    }
    return frames;
}

std::vector<Bytes> asBytes(const std::vector<std::vector<std::int16_t>>& frames) {
    std::vector<Bytes> out;
    for (const auto& frame : frames) out.push_back(AudioFrame::dataOf(frame));
    return out;
}

const auto& pcm48() {
    static const auto frames = voiceFrames(48000);
    return frames;
}
const auto& pcm24() {
    static const auto frames = voiceFrames(24000);
    return frames;
}
const auto& bytes48() {
    static const auto frames = asBytes(pcm48());
    return frames;
}
const auto& bytes24() {
    static const auto frames = asBytes(pcm24());
    return frames;
}
const auto& packets() {
    static const auto encoded = [] {
        auto encoder = OpusEncoder::create(48000);
        std::vector<Bytes> out;
        for (const auto& frame : bytes48()) out.push_back(encoder->encode(frame).value());
        return out;
    }();
    return encoded;
}

using Clock = std::chrono::steady_clock;

// Per-frame costs, in nanoseconds, of everything measured side by side.
struct Costs {
    std::map<std::string, std::vector<double>> samples;

    template <typename Work>
    void time(const char* name, Work&& work) {
        // After a codec call the clock's own code and data are out of the cache, and reading it
        // would cost several times more than usual; this read brings them back untimed.
        benchmark::DoNotOptimize(Clock::now());
        const auto start = Clock::now();
        work();
        const auto end = Clock::now();
        samples[name].push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }

    // The median resists the odd frame that the scheduler interrupted.
    double rawMedian(const std::string& name) const {
        auto values = samples.at(name);
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    }

    // What the two clock readings around a call cost on their own (about 20 ns here): nothing beside
    // a codec call, but a few per cent of a conversion, so it is taken off every median.
    double clockCost() const { return rawMedian(clockName); }
    double median(const std::string& name) const { return rawMedian(name) - clockCost(); }

    static constexpr const char* clockName = "Clock";
};

Costs& costs() {
    static Costs instance;
    return instance;
}

// Every 20 ms frame goes through each wrapper and the bare libopus call on the same input, one right
// after the other (alternating which goes first), so both see the same machine load and cache state.
void PerFrame(benchmark::State& state) {
    auto encoder48 = OpusEncoder::create(48000);
    auto encoder24 = OpusEncoder::create(24000);
    auto decoder = OpusDecoder::create();
    int status = 0;
    ::OpusEncoder* bare48 = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &status);
    opus_encoder_ctl(bare48, OPUS_SET_BITRATE(64000));
    ::OpusEncoder* bare24 = opus_encoder_create(24000, 1, OPUS_APPLICATION_VOIP, &status);
    opus_encoder_ctl(bare24, OPUS_SET_BITRATE(32000));
    ::OpusDecoder* bareDecoder = opus_decoder_create(48000, 1, &status);
    unsigned char packet[OpusFormat::maxPacketBytes];
    opus_int16 pcm[2 * AudioFrame::samples];

    AudioLevelProcessor processor;
    AudioLevelSettings settings;
    settings.priorityChannel = "Direção";
    settings.channels = {{"Câmera", {-3, 0}}, {"Direção", {0, 0}}, {"Luz", {-6, 0}}};
    processor.update(settings);
    const std::optional<std::vector<std::string>> fromPriority{{"Direção"}};
    const std::optional<std::vector<std::string>> ordinary{{"Câmera", "Luz"}};
    const std::optional<std::map<std::string, double>> gains{{{"Câmera", 2}, {"Luz", -4}}};
    Bytes work = bytes48()[0];
    double now = 1000;

    Costs& c = costs();
    int frame = 0;
    for (auto _ : state) {
        const int f = frame % streamFrames;
        const bool wrapperFirst = frame % 2 == 0;
        ++frame;
        const auto pair = [&](const char* wrapperName, auto wrapper, const char* bareName, auto bare) {
            if (wrapperFirst) {
                c.time(wrapperName, wrapper);
                c.time(bareName, bare);
            } else {
                c.time(bareName, bare);
                c.time(wrapperName, wrapper);
            }
        };
        pair("Opus48Encode", [&] { benchmark::DoNotOptimize(encoder48->encode(bytes48()[f])); },
             "Opus48EncodeBare", [&] {
                 benchmark::DoNotOptimize(opus_encode(bare48, pcm48()[f].data(), 960, packet, sizeof packet));
                 benchmark::ClobberMemory();
             });
        pair("Opus24Encode", [&] { benchmark::DoNotOptimize(encoder24->encode(bytes24()[f])); },
             "Opus24EncodeBare", [&] {
                 benchmark::DoNotOptimize(opus_encode(bare24, pcm24()[f].data(), 480, packet, sizeof packet));
                 benchmark::ClobberMemory();
             });
        const Bytes& encoded = packets()[f];
        pair("OpusDecode", [&] { benchmark::DoNotOptimize(decoder->decode(encoded)); },
             "OpusDecodeBare", [&] {
                 benchmark::DoNotOptimize(opus_decode(bareDecoder, encoded.data(), static_cast<opus_int32>(encoded.size()),
                                                      pcm, 2 * AudioFrame::samples, 0));
                 benchmark::ClobberMemory();
             });
        c.time(Costs::clockName, [] {});
        c.time("ToLegacy", [&] { benchmark::DoNotOptimize(AudioFrame::toLegacy(bytes48()[f])); });
        c.time("FromLegacy", [&] { benchmark::DoNotOptimize(AudioFrame::fromLegacy(bytes24()[f])); });
        // An ordinary channel's frame while the priority channel speaks (every tenth frame comes from
        // it): the voice test, the ducking decision, the gain and the scaling, as on the receive loop.
        std::copy(bytes48()[f].begin(), bytes48()[f].end(), work.begin());
        now += 0.02;
        c.time("LevelProcessorDucking", [&] {
            work = processor.receive(std::move(work), f % 10 == 0 ? fromPriority : ordinary, false, gains, false, now);
            benchmark::DoNotOptimize(work.data());
        });
    }
    opus_encoder_destroy(bare48);
    opus_encoder_destroy(bare24);
    opus_decoder_destroy(bareDecoder);
}

BENCHMARK(PerFrame)->Iterations(5000)->Unit(benchmark::kMillisecond);

void printReport() {
    const Costs& c = costs();
    if (c.samples.empty()) return;
    std::printf("\nMedian cost per 20 ms frame (%zu frames, each wrapper beside bare libopus on the same frame;\n"
                "the clock's own %.0f ns per timed call taken off):\n",
                c.samples.begin()->second.size(), c.clockCost());
    for (const char* name : {"Opus48Encode", "Opus48EncodeBare", "Opus24Encode", "Opus24EncodeBare", "OpusDecode",
                             "OpusDecodeBare", "ToLegacy", "FromLegacy", "LevelProcessorDucking"})
        std::printf("  %-24s %10.0f ns\n", name, c.median(name));
    const auto line = [&](const char* what, double value, double target, bool percent) {
        std::printf("  %-58s %7.3f%s  (target <= %g%s)  %s\n", what, percent ? 100 * value : value, percent ? "%" : "x",
                    percent ? 100 * target : target, percent ? "%" : "x", value <= target ? "ok" : "OVER");
    };
    const double encode48 = c.median("Opus48Encode");
    std::printf("\nRatios:\n");
    line("Opus 48 kHz encode, wrapper / bare libopus", encode48 / c.median("Opus48EncodeBare"), 1.05, false);
    line("Opus 24 kHz encode, wrapper / bare libopus", c.median("Opus24Encode") / c.median("Opus24EncodeBare"), 1.05, false);
    line("Opus decode, wrapper / bare libopus", c.median("OpusDecode") / c.median("OpusDecodeBare"), 1.05, false);
    line("48 -> 24 kHz conversion, % of Opus 48 kHz encode", c.median("ToLegacy") / encode48, 0.02, true);
    line("48 -> 24 kHz conversion, % of the 24 kHz encode it feeds", c.median("ToLegacy") / c.median("Opus24Encode"),
         0.02, true);
    line("24 -> 48 kHz conversion, % of Opus 48 kHz encode", c.median("FromLegacy") / encode48, 0.02, true);
    line("level processor with ducking, % of Opus 48 kHz encode", c.median("LevelProcessorDucking") / encode48, 0.02, true);
}

}  // namespace
}  // namespace veltrano

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    veltrano::printReport();
    benchmark::Shutdown();
    return 0;
}
