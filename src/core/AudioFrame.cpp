#include "core/AudioFrame.h"

#include <algorithm>
#include <cmath>

namespace veltrano {

namespace {

std::int16_t sampleAt(const std::uint8_t* data, std::size_t index) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(data[2 * index] | (data[2 * index + 1] << 8)));
}

void putSample(std::uint8_t* data, std::size_t index, std::int16_t value) {
    const auto bits = static_cast<std::uint16_t>(value);
    data[2 * index] = static_cast<std::uint8_t>(bits & 0xFF);
    data[2 * index + 1] = static_cast<std::uint8_t>(bits >> 8);
}

// Half-band low-pass for the 2:1 decimation, offsets -3..+3. Every other tap of a half-band filter
// is zero apart from the centre, and the taps sum to exactly 1 so that a constant level survives.
constexpr double outerTap = -0.0255;  // offsets -3 and +3
constexpr double innerTap = 0.2755;   // offsets -1 and +1
constexpr double centreTap = 0.5;

}  // namespace

std::vector<std::int16_t> AudioFrame::samplesOf(std::span<const std::uint8_t> data) {
    std::vector<std::int16_t> out(data.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = sampleAt(data.data(), i);
    return out;
}

Bytes AudioFrame::dataOf(std::span<const std::int16_t> samples) {
    Bytes out(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) putSample(out.data(), i, samples[i]);
    return out;
}

std::optional<Bytes> AudioFrame::toLegacy(std::span<const std::uint8_t> data) {
    const std::size_t n = data.size() / 2;
    if (n == 0) return std::nullopt;
    const std::size_t m = n / 2;
    const auto last = static_cast<std::ptrdiff_t>(n) - 1;
    const auto at = [&](std::ptrdiff_t j) -> double {
        return sampleAt(data.data(), static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(j, 0, last)));
    };
    Bytes out(m * 2);
    for (std::size_t i = 0; i < m; ++i) {
        const auto c = static_cast<std::ptrdiff_t>(2 * i);
        // Summed from offset -3 to +3 so that ties fall exactly where the reference order puts them.
        double acc = 0;
        acc += outerTap * at(c - 3);
        acc += innerTap * at(c - 1);
        acc += centreTap * at(c);
        acc += innerTap * at(c + 1);
        acc += outerTap * at(c + 3);
        const double rounded = std::clamp(std::round(acc), -32768.0, 32767.0);
        putSample(out.data(), i, static_cast<std::int16_t>(rounded));
    }
    return out;
}

std::optional<Bytes> AudioFrame::fromLegacy(std::span<const std::uint8_t> data) {
    const std::size_t n = data.size() / 2;
    if (n == 0) return std::nullopt;
    Bytes out(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t here = sampleAt(data.data(), i);
        const std::int32_t next = i + 1 < n ? sampleAt(data.data(), i + 1) : here;
        putSample(out.data(), 2 * i, static_cast<std::int16_t>(here));
        putSample(out.data(), 2 * i + 1, static_cast<std::int16_t>((here + next) / 2));
    }
    return out;
}

}  // namespace veltrano
