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

// The same taps in units of 1/2000, where they are whole numbers: the filter can then run in exact
// integer arithmetic. Its result differs from the double-precision sum only by that sum's rounding
// error (below 1e-10), while a value that is not a tie lies at least 1/2000 from one: the two round
// to the same sample everywhere but at exact ties, which are left to the double-precision sum.
constexpr std::int32_t tapScale = 2000;
constexpr std::int32_t outerTapScaled = -51;
constexpr std::int32_t innerTapScaled = 551;
constexpr std::int32_t centreTapScaled = 1000;

// One output sample centred on input sample c. Near the ends the indices are clamped, so the
// first and last samples repeat; inside, the clamping is skipped.
template <bool nearEnd>
std::int16_t decimated(const std::uint8_t* data, std::ptrdiff_t n, std::ptrdiff_t c) {
    const auto at = [&](std::ptrdiff_t j) -> std::int32_t {
        if constexpr (nearEnd) j = std::clamp<std::ptrdiff_t>(j, 0, n - 1);
        return samples::load(data + 2 * j);
    };
    const std::int32_t a = at(c - 3), b = at(c - 1), x = at(c), d = at(c + 1), e = at(c + 3);
    const std::int32_t scaled =
        outerTapScaled * a + innerTapScaled * b + centreTapScaled * x + innerTapScaled * d + outerTapScaled * e;
    if (scaled % tapScale == tapScale / 2 || scaled % tapScale == -tapScale / 2) [[unlikely]] {
        // Summed in double precision from offset -3 to +3: where such a tie lands decides its rounding.
        double acc = 0;
        acc += outerTap * a;
        acc += innerTap * b;
        acc += centreTap * x;
        acc += innerTap * d;
        acc += outerTap * e;
        return samples::roundToSample(acc);
    }
    // Rounds to nearest (no ties here) by adding half a unit towards the sign, then truncating.
    const std::int32_t rounded = (scaled + (scaled < 0 ? -tapScale / 2 : tapScale / 2)) / tapScale;
    return static_cast<std::int16_t>(std::clamp(rounded, -32768, 32767));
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
    for (std::ptrdiff_t i = 0; i < firstInside; ++i) samples::store(out.data() + 2 * i, decimated<true>(in, n, 2 * i));
    for (std::ptrdiff_t i = firstInside; i < endInside; ++i)
        samples::store(out.data() + 2 * i, decimated<false>(in, n, 2 * i));
    for (std::ptrdiff_t i = endInside; i < m; ++i) samples::store(out.data() + 2 * i, decimated<true>(in, n, 2 * i));
    return out;
}

std::optional<Bytes> AudioFrame::fromLegacy(std::span<const std::uint8_t> data) {
    const std::size_t n = data.size() / 2;
    if (n == 0) return std::nullopt;
    Bytes out(n * 4);
    const std::uint8_t* in = data.data();
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t here = samples::load(in + 2 * i);
        const std::int32_t next = i + 1 < n ? samples::load(in + 2 * i + 2) : here;
        samples::store(out.data() + 4 * i, static_cast<std::int16_t>(here));
        // Formed in 32 bits, so two full-scale neighbours cannot overflow; the division truncates.
        samples::store(out.data() + 4 * i + 2, static_cast<std::int16_t>((here + next) / 2));
    }
    return out;
}

}  // namespace veltrano
