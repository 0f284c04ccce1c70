#include "core/AudioFrame.h"

#include <algorithm>

#include "core/Samples.h"

namespace veltrano {

namespace {

// Half-band low-pass for the 2:1 decimation, offsets -3..+3. Every other tap of a half-band filter
// is zero apart from the centre, and the taps sum to exactly 1 so that a constant level survives.
constexpr double outerTap = -0.0255;  // offsets -3 and +3
constexpr double innerTap = 0.2755;   // offsets -1 and +1
constexpr double centreTap = 0.5;

// One output sample from the five samples under the non-zero taps, in double precision and in the
// order of the offsets from -3 to +3: that order decides which way an exact tie (such as -76.5)
// rounds, so every output is formed exactly this way.
inline std::int16_t filtered(double a, double b, double x, double d, double e) {
    double acc = outerTap * a;
    acc += innerTap * b;
    acc += centreTap * x;
    acc += innerTap * d;
    acc += outerTap * e;
    return samples::roundToSample(acc);
}

// The output centred on input sample c, near an end: indices are clamped, so the first and the last
// sample repeat.
std::int16_t decimatedNearEnd(const std::uint8_t* in, std::ptrdiff_t n, std::ptrdiff_t c) {
    const auto at = [&](std::ptrdiff_t j) -> double {
        return samples::load(in + 2 * std::clamp<std::ptrdiff_t>(j, 0, n - 1));
    };
    return filtered(at(c - 3), at(c - 1), at(c), at(c + 1), at(c + 3));
}

// Outputs whose taps all fall inside the input. The input is first read into doubles, the centre
// samples and the odd samples apart, so that the filter runs over plain arrays and the compiler can
// form several outputs per instruction; the block keeps that scratch small and on the stack.
constexpr std::ptrdiff_t blockOutputs = 240;

VELTRANO_SAMPLE_LOOP void decimatedInside(const std::uint8_t* in, std::uint8_t* out, std::ptrdiff_t first,
                                          std::ptrdiff_t end) {
    double centre[blockOutputs];  // centre[k] = s[2i] for output i = start + k
    double odd[blockOutputs + 3];  // odd[k] = s[2i - 3]; the taps of output i are odd[k ... k + 3]
    for (std::ptrdiff_t start = first; start < end; start += blockOutputs) {
        const std::ptrdiff_t count = std::min(blockOutputs, end - start);
        const std::uint8_t* firstOdd = in + 2 * (2 * start - 3);
        for (std::ptrdiff_t k = 0; k < count + 3; ++k) odd[k] = samples::load(firstOdd + 4 * k);
        const std::uint8_t* firstCentre = in + 4 * start;
        for (std::ptrdiff_t k = 0; k < count; ++k) centre[k] = samples::load(firstCentre + 4 * k);
        std::uint8_t* to = out + 2 * start;
        for (std::ptrdiff_t k = 0; k < count; ++k)
            samples::store(to + 2 * k, filtered(odd[k], odd[k + 1], centre[k], odd[k + 2], odd[k + 3]));
    }
}

}  // namespace

std::vector<std::int16_t> AudioFrame::samplesOf(std::span<const std::uint8_t> data) {
    std::vector<std::int16_t> out(data.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = samples::load(data.data() + 2 * i);
    return out;
}

Bytes AudioFrame::dataOf(std::span<const std::int16_t> samples) {
    Bytes out(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) samples::store(out.data() + 2 * i, samples[i]);
    return out;
}

std::optional<Bytes> AudioFrame::toLegacy(std::span<const std::uint8_t> data) {
    const auto n = static_cast<std::ptrdiff_t>(data.size() / 2);
    if (n == 0) return std::nullopt;
    const std::ptrdiff_t m = n / 2;
    // Outputs whose taps all fall inside the input: from centre 2i - 3 >= 0 to 2i + 3 <= n - 1.
    const std::ptrdiff_t firstInside = std::min<std::ptrdiff_t>(2, m);
    const std::ptrdiff_t endInside = std::clamp<std::ptrdiff_t>((n - 4) / 2 + 1, firstInside, m);
    Bytes out(static_cast<std::size_t>(m) * 2);
    const std::uint8_t* in = data.data();
    for (std::ptrdiff_t i = 0; i < firstInside; ++i) samples::store(out.data() + 2 * i, decimatedNearEnd(in, n, 2 * i));
    decimatedInside(in, out.data(), firstInside, endInside);
    for (std::ptrdiff_t i = endInside; i < m; ++i) samples::store(out.data() + 2 * i, decimatedNearEnd(in, n, 2 * i));
    return out;
}

std::optional<Bytes> AudioFrame::fromLegacy(std::span<const std::uint8_t> data) {
    const std::size_t n = data.size() / 2;
    if (n == 0) return std::nullopt;
    Bytes out(n * 4);
    const std::uint8_t* in = data.data();
    // Formed in 32 bits, so two full-scale neighbours cannot overflow; the division truncates. The
    // last sample, which has no neighbour, is repeated after the loop so that the loop has no branch.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const std::int32_t here = samples::load(in + 2 * i);
        const std::int32_t next = samples::load(in + 2 * i + 2);
        samples::store(out.data() + 4 * i, static_cast<std::int16_t>(here));
        samples::store(out.data() + 4 * i + 2, static_cast<std::int16_t>((here + next) / 2));
    }
    const std::int16_t last = samples::load(in + 2 * (n - 1));
    samples::store(out.data() + 4 * (n - 1), last);
    samples::store(out.data() + 4 * (n - 1) + 2, last);
    return out;
}

}  // namespace veltrano
