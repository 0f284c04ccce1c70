/*
 * Checks the two audio conversions and the byte packing they share. toLegacy halves the sample
 * count through a seven-tap filter, and fromLegacy doubles it by putting a mean after each sample.
 * Tables of small hand-computed cases pin the edges, rounding and clipping of both. A slow
 * double-precision filter then serves as the yardstick for toLegacy on seeded random input, so a
 * failure repeats on every run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/AudioFrame.h"

using veltrano::AudioFrame;
using veltrano::Bytes;

namespace {

using Samples = std::vector<std::int16_t>;

Bytes bytesOf(const Samples& samples) { return AudioFrame::dataOf(samples); }

// Keeps the low 8 bits of each draw. The same seed gives the same bytes on every platform, because
// the standard fixes the output of mt19937.
Bytes randomFrame(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes out(size);
    for (auto& byte : out) byte = static_cast<std::uint8_t>(random());
    return out;
}

// One row for either direction. An empty expected list differs from nothing: toLegacy turns one
// whole sample into an empty result, but a single byte into no result at all.
struct ConversionCase {
    const char* name;
    Bytes input;
    std::optional<Samples> expected;  // nothing: the conversion yields nothing

    // GoogleTest finds this through the argument's type and prints the row's name instead of its
    // raw bytes.
    friend void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }
};

class ToLegacyTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ToLegacyTest, GivesExpectedSamples) {
    const auto result = AudioFrame::toLegacy(GetParam().input);
    // Comparing presence first makes both dereferences below valid, since a result then implies an
    // expected list.
    ASSERT_EQ(result.has_value(), GetParam().expected.has_value());
    if (result) {
        EXPECT_EQ(AudioFrame::samplesOf(*result), *GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToLegacyTest,
    ::testing::Values(
        ConversionCase{"empty", {}, std::nullopt},
        ConversionCase{"singleByte", {0x10}, std::nullopt},
        ConversionCase{"oneSample", {0x10, 0x00}, Samples{}},
        ConversionCase{"oneSampleAndAByte", {0x10, 0x00, 0x20}, Samples{}},
        // The odd taps: the first and last sums are exactly -76.5 and round away from zero.
        ConversionCase{"impulseOnOddSample", bytesOf({0, 0, 0, 3000, 0, 0, 0, 0}), Samples{-77, 827, 827, -77}},
        // The even taps: only the centre is non-zero.
        ConversionCase{"impulseOnEvenSample", bytesOf({0, 0, 0, 0, 3000, 0, 0, 0}), Samples{0, 0, 1500, 0}},
        // Edges repeat the first and last sample, so a constant keeps its value right to the ends.
        ConversionCase{"constant", bytesOf(Samples(8, 1234)), Samples(4, 1234)},
        ConversionCase{"fullScalePositive", bytesOf(Samples(8, 32767)), Samples(4, 32767)},
        ConversionCase{"fullScaleNegative", bytesOf(Samples(8, -32768)), Samples(4, -32768)},
        ConversionCase{"oddSampleCountRoundsDown", bytesOf({10, 10, 10}), Samples{10}}),
    [](const auto& info) { return std::string(info.param.name); });

class FromLegacyTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(FromLegacyTest, GivesExpectedSamples) {
    const auto result = AudioFrame::fromLegacy(GetParam().input);
    ASSERT_EQ(result.has_value(), GetParam().expected.has_value());
    if (result) {
        EXPECT_EQ(AudioFrame::samplesOf(*result), *GetParam().expected);
    }
}

// Each output pair is a sample and its mean with the next one; the last sample is repeated. For
// {-3, 0} the mean -1.5 becomes -1, where rounding down would give -2.
INSTANTIATE_TEST_SUITE_P(
    Cases, FromLegacyTest,
    ::testing::Values(
        ConversionCase{"empty", {}, std::nullopt},
        ConversionCase{"singleByte", {0x10}, std::nullopt},
        ConversionCase{"twoSamples", bytesOf({100, 200}), Samples{100, 150, 200, 200}},
        ConversionCase{"truncatesTowardZero", bytesOf({-3, 0}), Samples{-3, -1, 0, 0}},
        ConversionCase{"singleSample", bytesOf({-7}), Samples{-7, -7}},
        // The mean of two full-scale samples must not overflow 16 bits on the way.
        ConversionCase{"fullScaleNeighbours", bytesOf({32767, 32767, -32768}),
                       Samples{32767, 32767, 32767, 0, -32768, -32768}}),
    [](const auto& info) { return std::string(info.param.name); });

// The decimation as plainly defined: double precision, taps summed from offset -3 to +3, edges
// clamped, halves rounded away from zero, then clipped.
Samples referenceToLegacy(const Samples& s) {
    // The taps add up to 1, which is why a constant signal keeps its level.
    const double taps[7] = {-0.0255, 0, 0.2755, 0.5, 0.2755, 0, -0.0255};
    const auto n = static_cast<std::ptrdiff_t>(s.size());
    Samples out;
    for (std::ptrdiff_t i = 0; i < n / 2; ++i) {
        double acc = 0;
        // The order of summing matters: near a tie, the last bit of the double decides which way
        // the sum rounds.
        for (int k = -3; k <= 3; ++k) acc += taps[k + 3] * s[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(2 * i + k, 0, n - 1))];
        // The negative outer taps can push a sum to about 1.1 times full scale, so it is clipped
        // before the narrowing cast.
        out.push_back(static_cast<std::int16_t>(std::clamp(std::round(acc), -32768.0, 32767.0)));
    }
    return out;
}

// Random frames, and frames of multiples of 500 and 1000, where exact ties are frequent.
TEST(AudioFrameTest, ToLegacyMatchesThePlainFilterEverywhere) {
    std::mt19937 random(5);
    for (int round = 0; round < 300; ++round) {
        const int step = round % 3 == 0 ? 1 : (round % 3 == 1 ? 500 : 1000);
        // At least one sample, since empty input gives no result; odd lengths occur too.
        Samples s(static_cast<std::size_t>(1 + random() % AudioFrame::samples));
        // Dividing and multiplying by step truncates to a multiple of it: with 500, -1700 becomes
        // -1500.
        for (auto& v : s) v = static_cast<std::int16_t>(static_cast<int>(random() % 65536 - 32768) / step * step);
        const auto result = AudioFrame::toLegacy(AudioFrame::dataOf(s));
        ASSERT_TRUE(result);
        ASSERT_EQ(AudioFrame::samplesOf(*result), referenceToLegacy(s)) << "round " << round;
    }
}

// Only sizes are compared, because filtering loses detail that interpolation cannot restore.
TEST(AudioFrameTest, FrameSizesConvertToEachOther) {
    const Bytes frame = randomFrame(AudioFrame::bytes, 1);
    const auto legacy = AudioFrame::toLegacy(frame);
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->size(), static_cast<std::size_t>(AudioFrame::legacyBytes));
    const auto back = AudioFrame::fromLegacy(*legacy);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), static_cast<std::size_t>(AudioFrame::bytes));
}

TEST(AudioFrameTest, TrailingOddByteIsIgnored) {
    Bytes longer = randomFrame(AudioFrame::bytes + 1, 2);
    const Bytes frame(longer.begin(), longer.end() - 1);
    EXPECT_EQ(AudioFrame::toLegacy(longer), AudioFrame::toLegacy(frame));
}

TEST(AudioFrameTest, SamplesAreSignedLittleEndian) {
    // Low byte first: 01 80 reads as 0x8001, which is -32767 as a signed value.
    EXPECT_EQ(AudioFrame::samplesOf(Bytes{0x01, 0x80}), Samples{-32767});
    EXPECT_EQ(AudioFrame::samplesOf(Bytes{0x34, 0x12, 0xFF}), Samples{0x1234});
    EXPECT_TRUE(AudioFrame::samplesOf(Bytes{0x01}).empty());
    EXPECT_EQ(AudioFrame::dataOf(Samples{-2}), (Bytes{0xFE, 0xFF}));
    EXPECT_TRUE(AudioFrame::dataOf(Samples{}).empty());
    const Bytes frame = randomFrame(64, 3);
    // The even size matters, as an odd last byte would be lost on the way.
    EXPECT_EQ(AudioFrame::dataOf(AudioFrame::samplesOf(frame)), frame);
}

}  // namespace
