#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/AudioFrame.h"
#include "core/Result.h"

// libopus' own state types, kept out of our headers.
struct OpusEncoder;
struct OpusDecoder;

namespace veltrano {

// Codec names the two ends announce, and whether this machine can code Opus at all.
struct OpusFormat {
    static constexpr const char* name = "opus24";
    static constexpr const char* fullband = "opus48";
    static constexpr int maxPacketBytes = 1275;  // largest single-frame Opus packet

    // Tried once per process (an encoder at 48 kHz and a decoder); concurrent first readers wait
    // for the same answer.
    static bool available();
    // "opus48", "opus24" when available, else empty.
    static std::vector<std::string> supported();

    OpusFormat() = delete;
};

enum class OpusError {
    wrongFrameSize,   // encode: not exactly one 20 ms frame at the encoder's rate
    wrongPacketSize,  // decode: fewer than 1 or more than 1275 bytes
    codecFailure,     // the codec refused: an undecodable packet, or an encode that failed
    emptyPacket,      // the encoder produced no bytes
};

const char* toString(OpusError error);

// One continuous Opus stream from 20 ms frames. Safe to call from several threads; the lock is held
// only around the codec call itself and never while calling anything else.
class OpusEncoder {
public:
    // Nothing when libopus refuses the rate (it codes 8, 12, 16, 24 and 48 kHz). Without a bit rate:
    // 64 kbit/s at 48 kHz and above, 32 kbit/s below.
    static std::unique_ptr<OpusEncoder> create(double sampleRate, std::optional<int> bitRate = std::nullopt);
    ~OpusEncoder();
    OpusEncoder(const OpusEncoder&) = delete;
    OpusEncoder& operator=(const OpusEncoder&) = delete;

    double sampleRate() const { return sampleRate_; }
    int frameBytes() const { return 2 * frameSamples_; }
    // The bit rate the codec is set to, in bits per second.
    int bitRate() const;

    Result<Bytes, OpusError> encode(std::span<const std::uint8_t> frame);

private:
    OpusEncoder(::OpusEncoder* codec, double sampleRate, int frameSamples);

    mutable std::mutex lock_;  // serialises use of codec_, whose state carries over between frames
    ::OpusEncoder* codec_;
    double sampleRate_;
    int frameSamples_;
};

// Decodes packets of one source, at whatever rate they were coded, to 48 kHz frames.
class OpusDecoder {
public:
    static std::unique_ptr<OpusDecoder> create();
    ~OpusDecoder();
    OpusDecoder(const OpusDecoder&) = delete;
    OpusDecoder& operator=(const OpusDecoder&) = delete;

    // Always exactly 1920 bytes on success. A packet shorter than 20 ms leaves silence at the start
    // of the frame; of a 40 ms packet the first 20 ms are kept; anything longer is a codec failure.
    Result<Bytes, OpusError> decode(std::span<const std::uint8_t> packet);

    // Whether decode() takes this packet, judged from its framing alone (its size, its frame
    // lengths and its duration) without decoding it: what a relay checks of a packet it passes on.
    static bool decodable(std::span<const std::uint8_t> packet);

private:
    explicit OpusDecoder(::OpusDecoder* codec);

    std::mutex lock_;  // serialises use of codec_
    ::OpusDecoder* codec_;
};

}  // namespace veltrano
