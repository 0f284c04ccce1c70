#include "core/OpusCodec.h"

#include <opus.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "core/Samples.h"

namespace veltrano {

namespace {

constexpr int framesPerSecond = 50;  // 20 ms frames
constexpr int decodeRate = 48000;
// Room for a 40 ms packet, so that a longer packet than ours still decodes (its first 20 ms are kept)
// instead of failing outright.
constexpr int decodeCapacity = 2 * AudioFrame::samples;

void readSamples(std::span<const std::uint8_t> bytes, opus_int16* pcm) {
    for (std::size_t i = 0; i < bytes.size() / 2; ++i) pcm[i] = samples::load(bytes.data() + 2 * i);
}

void writeSamples(const opus_int16* pcm, std::size_t count, std::uint8_t* bytes) {
    for (std::size_t i = 0; i < count; ++i) samples::store(bytes + 2 * i, pcm[i]);
}

}  // namespace

const char* toString(OpusError error) {
    switch (error) {
    case OpusError::wrongFrameSize: return "wrongFrameSize";
    case OpusError::wrongPacketSize: return "wrongPacketSize";
    case OpusError::codecFailure: return "codecFailure";
    case OpusError::emptyPacket: return "emptyPacket";
    }
    return "unknown";
}

bool OpusFormat::available() {
    static const bool result = OpusEncoder::create(AudioFrame::sampleRate) != nullptr && OpusDecoder::create() != nullptr;
    return result;
}

std::vector<std::string> OpusFormat::supported() {
    if (!available()) return {};
    return {fullband, name};
}

std::unique_ptr<OpusEncoder> OpusEncoder::create(double sampleRate, std::optional<int> bitRate) {
    // libopus takes whole rates up to 48 kHz only; anything else (NaN included) is refused before
    // converting, which also keeps one frame within the stack buffer of encode.
    if (!(sampleRate >= 1 && sampleRate <= AudioFrame::sampleRate) || std::floor(sampleRate) != sampleRate) return nullptr;
    const int rate = static_cast<int>(sampleRate);
    int status = OPUS_OK;
    ::OpusEncoder* codec = opus_encoder_create(rate, 1, OPUS_APPLICATION_VOIP, &status);
    if (status != OPUS_OK || codec == nullptr) return nullptr;
    const int bits = bitRate.value_or(sampleRate >= 48000 ? 64000 : 32000);
    if (opus_encoder_ctl(codec, OPUS_SET_BITRATE(bits)) != OPUS_OK) {
        opus_encoder_destroy(codec);
        return nullptr;
    }
    return std::unique_ptr<OpusEncoder>(new OpusEncoder(codec, sampleRate, rate / framesPerSecond));
}

OpusEncoder::OpusEncoder(::OpusEncoder* codec, double sampleRate, int frameSamples)
    : codec_(codec), sampleRate_(sampleRate), frameSamples_(frameSamples) {}

OpusEncoder::~OpusEncoder() { opus_encoder_destroy(codec_); }

int OpusEncoder::bitRate() const {
    opus_int32 bits = 0;
    std::lock_guard guard(lock_);
    opus_encoder_ctl(codec_, OPUS_GET_BITRATE(&bits));
    return bits;
}

Result<Bytes, OpusError> OpusEncoder::encode(std::span<const std::uint8_t> frame) {
    if (frame.size() != static_cast<std::size_t>(frameBytes())) return OpusError::wrongFrameSize;
    // Everything the codec call needs is prepared before the lock is taken.
    std::array<opus_int16, AudioFrame::samples> pcm;
    readSamples(frame, pcm.data());
    Bytes packet(OpusFormat::maxPacketBytes);
    opus_int32 length;
    {
        std::lock_guard guard(lock_);
        length = opus_encode(codec_, pcm.data(), frameSamples_, packet.data(), OpusFormat::maxPacketBytes);
    }
    if (length < 0) return OpusError::codecFailure;
    if (length == 0) return OpusError::emptyPacket;
    packet.resize(static_cast<std::size_t>(length));
    return packet;
}

std::unique_ptr<OpusDecoder> OpusDecoder::create() {
    int status = OPUS_OK;
    ::OpusDecoder* codec = opus_decoder_create(decodeRate, 1, &status);
    if (status != OPUS_OK || codec == nullptr) return nullptr;
    return std::unique_ptr<OpusDecoder>(new OpusDecoder(codec));
}

OpusDecoder::OpusDecoder(::OpusDecoder* codec) : codec_(codec) {}

OpusDecoder::~OpusDecoder() { opus_decoder_destroy(codec_); }

Result<Bytes, OpusError> OpusDecoder::decode(std::span<const std::uint8_t> packet) {
    // An empty packet would ask libopus for loss concealment rather than decoding anything.
    if (packet.empty() || packet.size() > static_cast<std::size_t>(OpusFormat::maxPacketBytes))
        return OpusError::wrongPacketSize;
    std::array<opus_int16, decodeCapacity> pcm;
    int decoded;
    {
        std::lock_guard guard(lock_);
        decoded = opus_decode(codec_, packet.data(), static_cast<opus_int32>(packet.size()), pcm.data(),
                              decodeCapacity, 0);
    }
    if (decoded < 0) return OpusError::codecFailure;
    // A short decode is placed at the end of the frame, so the silence comes first and the decoded
    // sound runs on into the next frame without a gap.
    const auto n = static_cast<std::size_t>(std::min(decoded, AudioFrame::samples));
    Bytes frame(AudioFrame::bytes);
    writeSamples(pcm.data(), n, frame.data() + (AudioFrame::bytes - 2 * n));
    return frame;
}

bool OpusDecoder::decodable(std::span<const std::uint8_t> packet) {
    if (packet.empty() || packet.size() > static_cast<std::size_t>(OpusFormat::maxPacketBytes)) return false;
    const auto length = static_cast<opus_int32>(packet.size());
    unsigned char toc = 0;
    std::array<const unsigned char*, 48> frames{};
    std::array<opus_int16, 48> sizes{};
    int payloadOffset = 0;
    if (opus_packet_parse(packet.data(), length, &toc, frames.data(), sizes.data(), &payloadOffset) < 0) return false;
    const int samples = opus_packet_get_nb_samples(packet.data(), length, decodeRate);
    return samples > 0 && samples <= decodeCapacity;
}

}  // namespace veltrano
