#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/Base64.h"
#include "protocol/Message.h"

namespace veltrano {

// One continuous Opus stream in either direction: the codec keeps its state from frame to frame,
// so one object serves one talker (encoder) or one source (decoder). Calls may come from several
// threads; implementations serialise them.
class FrameEncoder {
public:
    virtual ~FrameEncoder() = default;
    // One frame at the encoder's rate -> one packet of 1 to 1275 bytes, or nothing.
    virtual std::optional<Bytes> encode(const Bytes& frame) = 0;
};

class FrameDecoder {
public:
    virtual ~FrameDecoder() = default;
    // One packet -> one 1920-byte 48 kHz frame, or nothing.
    virtual std::optional<Bytes> decode(const Bytes& packet) = 0;
};

// What the media payloads need of the audio core: whether Opus works here, its encoders and
// decoders, and the 48/24 kHz frame conversions. One process-wide instance serves every session.
class AudioCoding {
public:
    virtual ~AudioCoding() = default;
    virtual bool opusAvailable() const = 0;
    // At 48000 or 24000 Hz with the default bit rate; null when it cannot be created.
    virtual std::unique_ptr<FrameEncoder> makeEncoder(int sampleRate) const = 0;
    virtual std::unique_ptr<FrameDecoder> makeDecoder() const = 0;
    // Whether a decoder would take this packet, told without decoding it. A coding that cannot
    // tell says yes, and the decoder judges.
    virtual bool decodable(const Bytes& packet) const {
        (void)packet;
        return true;
    }
    virtual std::optional<Bytes> toLegacy(const Bytes& frame) const = 0;
    virtual std::optional<Bytes> fromLegacy(const Bytes& frame) const = 0;
};

// The audio core's libopus codec and frame conversions: the one instance the application uses.
const AudioCoding& opusCoding();

// The codec of one session. Never transmitted: each end derives it from the other's announcement.
enum class MediaCodec { opus48, opus24, pcm24 };

const char* toString(MediaCodec codec);
std::optional<MediaCodec> mediaCodecFromString(std::string_view text);

inline constexpr std::int64_t currentProtocolVersion = 7;

// The codec names this side can decode, best first; empty without Opus.
std::vector<std::string> supportedCodecs(const AudioCoding& coding);

// opus48 needs protocol 7 or later and "opus48" on both lists; below version 6 it is always pcm24;
// otherwise opus24 when both lists name it. Absent lists count as empty; no Opus means pcm24.
MediaCodec negotiateCodec(std::int64_t version, const std::optional<std::vector<std::string>>& codecs,
                          const std::optional<std::vector<std::string>>& offered, bool opusAvailable);

// The client's side, from the central's "welcome" or "profile" (no version counts as 0).
MediaCodec negotiatedCodec(const Message& message, const AudioCoding& coding);
bool centralAcceptsOpus(const Message& message, const AudioCoding& coding);

// Turns captured 48 kHz frames into "audio" messages for one sending session. Used from one
// thread (the gate's send queue).
class OutgoingAudio {
public:
    OutgoingAudio(MediaCodec codec, const AudioCoding& coding);
    OutgoingAudio(const OutgoingAudio&) = delete;
    OutgoingAudio& operator=(const OutgoingAudio&) = delete;

    MediaCodec codec() const { return codec_; }
    // False when the codec is pcm24 or its encoder could not be made: frames then go as PCM.
    bool compressed() const { return encoder_ != nullptr; }

    // An "audio" message with one Opus packet, or with the 960-byte 24 kHz frame when there is no
    // encoder or the encoding failed. No other field is set.
    Message message(const Bytes& frame);

private:
    MediaCodec codec_;
    const AudioCoding& coding_;
    std::unique_ptr<FrameEncoder> encoder_;
};

// The longest name a central gives the source of an "audio" message: an account's name, or a
// bridge's channel or user name, or a program feed's name, behind its label.
inline constexpr std::size_t longestSourceName = 160;  // bytes
// Whether an "audio" message's `user` could name a source: not empty and not longer than that. A
// frame under any other name comes from no one a central could have, and is not played.
bool isSourceName(std::string_view name);

// Turns received "audio" messages into 48 kHz frames for one client session, with one Opus decoder
// per source. Safe to call from any thread.
class IncomingAudio {
public:
    // A bound on decoders kept at once. When a new source arrives with the map full, the source
    // heard least recently gives up its decoder: over a long show with changing bridges and guests
    // the map neither grows without end nor falls silent for newcomers.
    static constexpr std::size_t maxSources = 128;

    explicit IncomingAudio(const AudioCoding& coding);
    IncomingAudio(const IncomingAudio&) = delete;
    IncomingAudio& operator=(const IncomingAudio&) = delete;

    // A 1920-byte frame, or nothing for a payload of the wrong size, an undecodable packet or Opus
    // without a source name. PCM wins when a message carries both.
    std::optional<Bytes> pcm(const Message& message);

    std::size_t sourceCount() const;

private:
    struct Source {
        std::unique_ptr<FrameDecoder> decoder;
        std::uint64_t lastHeard = 0;
    };

    const AudioCoding& coding_;
    mutable std::mutex lock_;  // guards sources_ and heard_, and serialises decoder creation and decoding
    std::map<std::string, Source> sources_;
    std::uint64_t heard_ = 0;  // counts decodes; a source's lastHeard is the count at its last packet
};

// The central's encoder cache for one talker's frame: each listener codec is encoded at most once,
// and a listener with the talker's own codec gets the talker's packet unchanged. The frame's sound
// (48 kHz PCM) may be given lazily: a frame that every listener takes as the talker's own packet is
// then never decoded. Lives for the delivery of one frame, on the central's thread.
class MediaFanout {
public:
    // Yields the talker's continuing encoder at one rate, or null; owned by the central's tables.
    using EncoderSource = std::function<FrameEncoder*()>;
    // Makes the frame's 48 kHz PCM; called at most once, on first need. Nothing when it cannot.
    using PcmSource = std::function<std::optional<Bytes>()>;
    struct SourcePacket {
        MediaCodec codec;
        Bytes packet;
    };

    MediaFanout(Bytes pcm, std::optional<SourcePacket> source, EncoderSource encoder48, EncoderSource encoder24,
                const AudioCoding& coding);
    MediaFanout(PcmSource pcm, std::optional<SourcePacket> source, EncoderSource encoder48, EncoderSource encoder24,
                const AudioCoding& coding);

    // The packet for listeners of `codec`; nothing for pcm24 (they get PCM) or when encoding fails,
    // in which case the next listener of that codec tries again.
    std::optional<Bytes> packet(MediaCodec codec);
    // The same without a copy: valid while the fan-out lives.
    const Bytes* find(MediaCodec codec);

    // The 24 kHz version of the frame, converted at most once per fan-out (empty when it cannot be).
    const Bytes& legacy();

    // The frame's 48 kHz PCM, made on first need; null when it cannot be.
    const Bytes* pcm();

private:
    std::optional<Bytes> pcm_;
    PcmSource pcmSource_;  // until it has run
    std::optional<SourcePacket> source_;
    EncoderSource encoder48_;
    EncoderSource encoder24_;
    const AudioCoding& coding_;
    std::map<MediaCodec, Bytes> cache_;
    std::optional<Bytes> legacy_;  // 24 kHz version of pcm_, made on first need
};

}  // namespace veltrano
