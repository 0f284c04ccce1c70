#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace veltrano {

using Bytes = std::vector<std::uint8_t>;

// The one frame format of the system: 20 ms of mono signed 16-bit little-endian PCM without header,
// 48 kHz normally, 24 kHz for the uncompressed legacy codec. The functions are pure and thread-safe.
// They accept any length; checking for exactly one frame is the caller's business.
struct AudioFrame {
    static constexpr double sampleRate = 48000;
    static constexpr int samples = 960;
    static constexpr int bytes = 1920;
    static constexpr double legacySampleRate = 24000;
    static constexpr int legacyBytes = 960;

    // Byte count / 2 samples; a trailing odd byte is ignored.
    static std::vector<std::int16_t> samplesOf(std::span<const std::uint8_t> data);
    static Bytes dataOf(std::span<const std::int16_t> samples);

    // 48 kHz -> 24 kHz through a 7-tap half-band low-pass. Nothing when the input holds no sample;
    // a single sample gives an empty byte string.
    static std::optional<Bytes> toLegacy(std::span<const std::uint8_t> data);
    // 24 kHz -> 48 kHz by inserting the mean of neighbours. Nothing when the input holds no sample.
    static std::optional<Bytes> fromLegacy(std::span<const std::uint8_t> data);

    AudioFrame() = delete;
};

}  // namespace veltrano
