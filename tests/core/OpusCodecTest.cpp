/*
 * Runs the Opus wrapper against real libopus: encoder, decoder and the check decodable(). Tones go
 * through encode() and decode() in 20 ms frames, and the result is compared with the same tone
 * made afresh at 48 kHz. A codec delays and alters the signal, so the comparison searches for the
 * best delay instead of matching samples. Other tests probe frame and packet sizes, sample rates,
 * foreign durations and random bytes, where a decode must end in one full frame or an error.
 */
#include <gtest/gtest.h>

#include <opus.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "core/AudioFrame.h"
#include "core/OpusCodec.h"

// Inside the namespace, so that OpusEncoder and OpusDecoder name ours and ::OpusEncoder libopus'.
namespace veltrano {
namespace {

// A voice-like tone: 180 Hz with four overtones, at a rate of our choosing, continuous across frames.
std::vector<std::int16_t> tone(double rate, std::size_t first, std::size_t count) {
    // first counts from the start of the whole stream, so consecutive calls join without a jump in
    // phase.
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(first + i) / rate;
        double v = 0;
        for (int h = 1; h <= 5; ++h) v += std::sin(2 * std::numbers::pi * 180 * h * t) / h;
        // The overtones add up to at most 1 + 1/2 + 1/3 + 1/4 + 1/5 = 2.283, so the peak stays
        // below 13700 and the cast cannot overflow.
        out[i] = static_cast<std::int16_t>(6000 * v);
    }
    return out;
}

// The best normalised correlation of decoded against reference over the codec's possible delays,
// and the energy ratio at that delay.
struct Match {
    double correlation = 0;
    double energyRatio = 0;
};

Match bestMatch(const std::vector<std::int16_t>& decoded, const std::vector<std::int16_t>& reference) {
    Match best;
    // decoded has to hold more than 2000 samples, because this unsigned subtraction would wrap.
    // The window is the same for every lag, up to about 42 ms at 48 kHz.
    const std::size_t window = decoded.size() - 2000;
    for (std::size_t lag = 0; lag < 2000; ++lag) {
        double dr = 0, dd = 0, rr = 0;
        for (std::size_t i = 0; i < window; ++i) {
            const double d = decoded[i + lag];
            const double r = reference[i];
            dr += d * r;
            dd += d * d;
            rr += r * r;
        }
        // Dividing by both energies makes this independent of loudness, which is why the energy
        // ratio is kept beside it. If decoded is all zeros this is NaN, the comparison below is
        // false and the correlation stays 0.
        const double correlation = dr / std::sqrt(dd * rr);
        if (correlation > best.correlation) best = {correlation, dd / rr};
    }
    return best;
}

// Encodes a second of tone at the encoder's rate and returns the decoded 48 kHz stream after the
// first 200 ms, with the 48 kHz reference of the same stretch.
void roundTrip(double rate, std::vector<std::int16_t>& decoded, std::vector<std::int16_t>& reference) {
    // The results go out through references because the ASSERT macros need a void function.
    auto encoder = OpusEncoder::create(rate);
    auto decoder = OpusDecoder::create();
    ASSERT_TRUE(encoder && decoder);
    // Two bytes per mono sample: 960 samples at 48 kHz, 480 at 24 kHz.
    const std::size_t frameSamples = static_cast<std::size_t>(encoder->frameBytes() / 2);
    constexpr std::size_t frames = 50, skipped = 10;
    for (std::size_t f = 0; f < frames; ++f) {
        const auto packet = encoder->encode(AudioFrame::dataOf(tone(rate, f * frameSamples, frameSamples)));
        ASSERT_TRUE(packet);
        ASSERT_GE(packet->size(), 1u);
        ASSERT_LE(packet->size(), static_cast<std::size_t>(OpusFormat::maxPacketBytes));
        // The skipped frames are decoded too, because later Opus frames build on the state they
        // leave in the decoder.
        const auto frame = decoder->decode(*packet);
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->size(), static_cast<std::size_t>(AudioFrame::bytes));
        if (f < skipped) continue;
        const auto samples = AudioFrame::samplesOf(*frame);
        decoded.insert(decoded.end(), samples.begin(), samples.end());
    }
    // Built at 48 kHz whatever rate the encoder used. Ten skipped frames are 9600 samples here,
    // the same 0.2 s as 4800 samples at 24 kHz.
    reference = tone(AudioFrame::sampleRate, skipped * AudioFrame::samples, decoded.size());
}

TEST(OpusFormatTest, OffersBothRatesFullbandFirst) {
    EXPECT_TRUE(OpusFormat::available());
    EXPECT_EQ(OpusFormat::supported(), (std::vector<std::string>{"opus48", "opus24"}));
    EXPECT_STREQ(OpusFormat::fullband, "opus48");
    EXPECT_STREQ(OpusFormat::name, "opus24");
}

struct FrameSizeCase {
    double rate;
    std::size_t bytes;
    bool accepted;
};

// A frame is 20 ms of 16-bit mono, so 24000 * 0.02 * 2 = 960 bytes. At 48 kHz those 960 bytes are
// half a frame and must be refused, not padded.
TEST(OpusEncoderTest, AcceptsExactlyOneFrameAtItsRate) {
    const FrameSizeCase cases[] = {
        {48000, 1920, true}, {48000, 1919, false}, {48000, 1921, false}, {48000, 960, false}, {48000, 0, false},
        {24000, 960, true},  {24000, 1920, false}, {24000, 959, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.bytes << " bytes");
        auto encoder = OpusEncoder::create(c.rate);
        ASSERT_TRUE(encoder);
        const auto result = encoder->encode(Bytes(c.bytes, 0x11));
        EXPECT_EQ(result.ok(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(result.error(), OpusError::wrongFrameSize);
        }
    }
}

TEST(OpusEncoderTest, RateDecidesFrameSizeAndDefaultBitRate) {
    struct Case {
        double rate;
        std::optional<int> bitRate;
        int frameBytes;
        int expectedBitRate;
    };
    // An explicit bit rate replaces the default that otherwise follows from the sample rate.
    const Case cases[] = {
        {48000, std::nullopt, 1920, 64000},
        {24000, std::nullopt, 960, 32000},
        {16000, std::nullopt, 640, 32000},
        {48000, 24000, 1920, 24000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz");
        auto encoder = OpusEncoder::create(c.rate, c.bitRate);
        ASSERT_TRUE(encoder);
        EXPECT_EQ(encoder->sampleRate(), c.rate);
        EXPECT_EQ(encoder->frameBytes(), c.frameBytes);
        EXPECT_EQ(encoder->bitRate(), c.expectedBitRate);
    }
}

TEST(OpusEncoderTest, RefusesRatesTheCodecCannotCode) {
    // 48000.5 has to be refused before any conversion to an integer, which would turn it into a
    // valid 48000. NaN and infinity have no integer value at all.
    for (const double rate : {44100.0, 0.0, -48000.0, 48000.5, 96000.0, std::nan(""), HUGE_VAL}) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(OpusEncoder::create(rate), nullptr);
    }
}

TEST(OpusCodecTest, FullbandRoundTripKeepsTheSignal) {
    std::vector<std::int16_t> decoded, reference;
    roundTrip(48000, decoded, reference);
    const auto match = bestMatch(decoded, reference);
    EXPECT_GT(match.correlation, 0.9);
    EXPECT_GT(match.energyRatio, 0.7);
    EXPECT_LT(match.energyRatio, 1.4);
}

TEST(OpusCodecTest, WidebandPacketsDecodeToFullbandFrames) {
    std::vector<std::int16_t> decoded, reference;
    // The tone's highest overtone is 900 Hz, far below the 12 kHz a 24 kHz stream can carry, so
    // the same thresholds apply.
    roundTrip(24000, decoded, reference);
    const auto match = bestMatch(decoded, reference);
    EXPECT_GT(match.correlation, 0.9);
    EXPECT_GT(match.energyRatio, 0.7);
    EXPECT_LT(match.energyRatio, 1.4);
}

TEST(OpusDecoderTest, RefusesPacketsOutsideOneTo1275Bytes) {
    auto decoder = OpusDecoder::create();
    ASSERT_TRUE(decoder);
    // The size is judged before libopus sees the packet. That matters for an empty one, which
    // libopus takes as a lost packet and covers with made-up audio.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1276}, std::size_t{5000}}) {
        const auto result = decoder->decode(Bytes(size, 0x08));
        ASSERT_FALSE(result) << size;
        EXPECT_EQ(result.error(), OpusError::wrongPacketSize) << size;
    }
    // The limits themselves reach the codec, which judges the content.
    for (const std::size_t size : {std::size_t{1}, std::size_t{1275}}) {
        const auto result = decoder->decode(Bytes(size, 0x08));
        if (result) {
            EXPECT_EQ(result->size(), static_cast<std::size_t>(AudioFrame::bytes)) << size;
        } else {
            EXPECT_EQ(result.error(), OpusError::codecFailure) << size;
        }
    }
    const auto tocOnly = decoder->decode(Bytes{0x08});  // one 20 ms frame of no data
    ASSERT_TRUE(tocOnly);
    EXPECT_EQ(tocOnly->size(), static_cast<std::size_t>(AudioFrame::bytes));
}

TEST(OpusDecoderTest, MalformedPacketsAreErrorsAndTheStreamGoesOn) {
    // One decoder serves the whole test, so the bad packets get their chance to disturb the state
    // that the real ones meet.
    auto decoder = OpusDecoder::create();
    ASSERT_TRUE(decoder);
    // Frame count code 3 without its count byte, and with a count of zero frames.
    for (const Bytes& packet : {Bytes{0x03}, Bytes{0x03, 0x00}}) {
        const auto result = decoder->decode(packet);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), OpusError::codecFailure);
    }
    std::mt19937 random(7);
    for (int i = 0; i < 500; ++i) {
        Bytes packet(1 + random() % OpusFormat::maxPacketBytes);
        for (auto& byte : packet) byte = static_cast<std::uint8_t>(random());
        // Random bytes may happen to be valid. The output must then still be one full frame,
        // whatever duration the packet claims.
        const auto result = decoder->decode(packet);
        if (result) {
            EXPECT_EQ(result->size(), static_cast<std::size_t>(AudioFrame::bytes));
        } else {
            EXPECT_EQ(result.error(), OpusError::codecFailure);
        }
    }
    // After all that, real packets still decode.
    auto encoder = OpusEncoder::create(48000);
    ASSERT_TRUE(encoder);
    std::vector<std::int16_t> decoded;
    for (std::size_t f = 0; f < 30; ++f) {
        const auto packet = encoder->encode(AudioFrame::dataOf(tone(48000, f * 960, 960)));
        ASSERT_TRUE(packet);
        const auto frame = decoder->decode(*packet);
        ASSERT_TRUE(frame);
        // Ten frames let the decoder settle after the random packets and leave 20 * 960 = 19200
        // samples to compare.
        if (f < 10) continue;
        const auto samples = AudioFrame::samplesOf(*frame);
        decoded.insert(decoded.end(), samples.begin(), samples.end());
    }
    EXPECT_GT(bestMatch(decoded, tone(48000, 10 * 960, decoded.size())).correlation, 0.9);
}

// Packets of other durations than ours, made with libopus directly.
Bytes bareLibopusPacket(int frameSamples) {
    int status = 0;
    ::OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &status);
    EXPECT_EQ(status, OPUS_OK);
    const auto pcm = tone(48000, 0, static_cast<std::size_t>(frameSamples));
    Bytes packet(OpusFormat::maxPacketBytes);
    const int length = opus_encode(encoder, pcm.data(), frameSamples, packet.data(), OpusFormat::maxPacketBytes);
    opus_encoder_destroy(encoder);
    EXPECT_GT(length, 0);
    // A negative length is a libopus error code; cast to an unsigned size it would ask for a huge
    // packet.
    packet.resize(static_cast<std::size_t>(std::max(length, 0)));
    return packet;
}

TEST(OpusDecoderTest, ShortPacketLeavesSilenceAtTheStart) {
    auto decoder = OpusDecoder::create();
    ASSERT_TRUE(decoder);
    // 480 samples fill 960 bytes, half a frame. They stand at the end, with zeros before them, so
    // the sound runs up to the next frame without a gap.
    const auto frame = decoder->decode(bareLibopusPacket(480));  // 10 ms
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->size(), static_cast<std::size_t>(AudioFrame::bytes));
    EXPECT_EQ(Bytes(frame->begin(), frame->begin() + 960), Bytes(960, 0));
    EXPECT_NE(Bytes(frame->begin() + 960, frame->end()), Bytes(960, 0));
}

TEST(OpusDecoderTest, LongPacketKeepsItsFirstFrame) {
    auto decoder = OpusDecoder::create();
    ASSERT_TRUE(decoder);
    // 1920 samples are two frames, so half of them must go to keep the output at one.
    const auto frame = decoder->decode(bareLibopusPacket(1920));  // 40 ms
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), static_cast<std::size_t>(AudioFrame::bytes));
    const auto tooLong = decoder->decode(bareLibopusPacket(2880));  // 60 ms: more than the decoder holds
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error(), OpusError::codecFailure);
}

// The check a relay makes instead of decoding must judge every packet as the decoder does.
TEST(OpusDecoderTest, DecodableAgreesWithTheDecoder) {
    auto encoder = OpusEncoder::create(48000);
    ASSERT_TRUE(encoder);
    const auto ours = encoder->encode(AudioFrame::dataOf(tone(48000, 0, 960)));
    ASSERT_TRUE(ours);
    // Fixed edge cases come first: sizes outside 1..1275, bad frame counts, a header without data,
    // and durations of 10, 20, 40 and 60 ms.
    std::vector<Bytes> packets = {Bytes{},           Bytes(1276, 0x08),        Bytes{0x03},
                                  Bytes{0x03, 0x00}, Bytes{0x08},              Bytes(1275, 0x08),
                                  *ours,             bareLibopusPacket(480),   bareLibopusPacket(1920),
                                  bareLibopusPacket(2880)};
    std::mt19937 random(11);
    for (int i = 0; i < 3000; ++i) {
        Bytes packet(1 + random() % 64);
        for (auto& byte : packet) byte = static_cast<std::uint8_t>(random());
        packets.push_back(std::move(packet));
    }
    int accepted = 0;
    for (const auto& packet : packets) {
        // A new decoder for each packet, since decodable() is given just the packet and no state
        // from an earlier stream.
        auto decoder = OpusDecoder::create();
        ASSERT_TRUE(decoder);
        const bool decoded = static_cast<bool>(decoder->decode(packet));
        EXPECT_EQ(OpusDecoder::decodable(packet), decoded) << "packet of " << packet.size() << " bytes, first "
                                                           << (packet.empty() ? -1 : packet[0]);
        accepted += decoded;
    }
    // Both kinds were tried.
    EXPECT_GT(accepted, 10);
    EXPECT_LT(accepted, static_cast<int>(packets.size()) - 10);
}

}  // namespace
}  // namespace veltrano
