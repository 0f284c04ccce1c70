#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// Reading, writing and rounding 16-bit little-endian samples in the per-frame loops. Kept inline
// and cheap; std::round is a library call on baseline x86-64.
namespace veltrano::samples {

inline std::int16_t load(const std::uint8_t* at) {
    if constexpr (std::endian::native == std::endian::little) {
        std::int16_t value;
        std::memcpy(&value, at, sizeof value);
        return value;
    } else {
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(at[0] | (at[1] << 8)));
    }
}

inline void store(std::uint8_t* at, std::int16_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &value, sizeof value);
    } else {
        const auto bits = static_cast<std::uint16_t>(value);
        at[0] = static_cast<std::uint8_t>(bits & 0xFF);
        at[1] = static_cast<std::uint8_t>(bits >> 8);
    }
}

// Rounds to the nearest integer with halves away from zero, then clips to the 16-bit range.
// x - trunc(x) is exact for any double, so the tie test sees the true fraction. x must not be NaN.
inline std::int16_t roundToSample(double x) {
    x = x < -40000.0 ? -40000.0 : (x > 40000.0 ? 40000.0 : x);  // keeps the integer cast defined
    auto whole = static_cast<std::int32_t>(x);
    const double fraction = x - whole;
    whole += (fraction >= 0.5) - (fraction <= -0.5);
    whole = whole < -32768 ? -32768 : (whole > 32767 ? 32767 : whole);
    return static_cast<std::int16_t>(whole);
}

}  // namespace veltrano::samples
