#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// Reading, writing and rounding 16-bit little-endian samples in the per-frame loops. Kept inline
// and cheap; std::round is a library call on baseline x86-64 and stops the loops from vectorising.

// Marks a loop over the samples of a frame. Such loops vectorise on baseline x86-64 (SSE2, two
// doubles per instruction); where the toolchain can choose a variant when the program loads, an AVX2
// copy (four per instruction) runs instead on processors that have it and halves their cost. Both
// copies compute the same bits: neither forms fused multiply-adds (-ffp-contract=off). Defining
// VELTRANO_NO_SAMPLE_CLONES builds the baseline copy alone, to test it on a processor with AVX2.
#if defined(__x86_64__) && defined(__ELF__) && defined(__has_attribute) && !defined(VELTRANO_NO_SAMPLE_CLONES)
#if __has_attribute(target_clones)
#define VELTRANO_SAMPLE_LOOP __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef VELTRANO_SAMPLE_LOOP
#define VELTRANO_SAMPLE_LOOP
#endif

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

// Rounds to the nearest integer with halves away from zero, then clips to the 16-bit range. With
// x = w + f (w whole, f the fraction, both of the sign of x), 2x = 2w + 2f exactly, and 2f truncates
// to -1, 0 or +1 exactly where f reaches -0.5 or +0.5; so trunc(2x) - trunc(x) = w + trunc(2f) is the
// rounded value. Written without branches or library calls so that the per-sample loops vectorise.
// x must be a number below 2^30 in magnitude, which keeps both integer conversions defined; the
// callers stay far below that.
inline std::int16_t roundToSample(double x) {
    const std::int32_t rounded = static_cast<std::int32_t>(x + x) - static_cast<std::int32_t>(x);
    return static_cast<std::int16_t>(rounded < -32768 ? -32768 : (rounded > 32767 ? 32767 : rounded));
}

}  // namespace veltrano::samples
