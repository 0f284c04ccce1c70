/*
 * Picks the audio codec of a session and carries 20 ms frames through sending, relaying and
 * receiving. The codec that negotiateCodec settles on decides which encoder OutgoingAudio holds;
 * MediaFanout then serves listeners of differing codecs from one talker's frame, and IncomingAudio
 * turns messages back into 48 kHz PCM. They reach Opus and the rate conversions through
 * AudioCoding, which the classes at the end implement over the audio core. Opus streams carry
 * state from frame to frame, so encoders and decoders outlive single frames, and failures come
 * back as an empty optional or null.
 */
#include "protocol/AudioPackets.h"

#include <algorithm>

#include "core/AudioFrame.h"
#include "core/OpusCodec.h"
#include "protocol/CentralConfiguration.h"

namespace veltrano {

namespace {

constexpr const char* opus48Name = "opus48";
constexpr const char* opus24Name = "opus24";
constexpr std::int64_t fullbandVersion = 7;  // first protocol version that may carry 48 kHz Opus
constexpr std::int64_t opusVersion = 6;      // first protocol version that may carry Opus at all
constexpr int fullbandRate = 48000;
constexpr int legacyRate = 24000;
// IncomingAudio::pcm tells the two PCM rates apart by these sizes alone, so they must stay
// different.
constexpr std::size_t frameBytes = 1920;        // 20 ms at 48 kHz, 16-bit mono
constexpr std::size_t legacyFrameBytes = 960;  // 20 ms at 24 kHz

bool contains(const std::optional<std::vector<std::string>>& list, std::string_view name) {
    return list && std::find(list->begin(), list->end(), name) != list->end();
}

}  // namespace

const char* toString(MediaCodec codec) {
    switch (codec) {
        case MediaCodec::opus48: return opus48Name;
        case MediaCodec::opus24: return opus24Name;
        case MediaCodec::pcm24: return "pcm24";
    }
    // Reached only by a value outside the enumerators. With no default case in the switch,
    // compilers can warn when a new codec is left out.
    return "pcm24";
}

// Goes through toString, so both directions share one set of names. The match is exact: "Opus48"
// gives nothing.
std::optional<MediaCodec> mediaCodecFromString(std::string_view text) {
    for (auto codec : {MediaCodec::opus48, MediaCodec::opus24, MediaCodec::pcm24})
        if (text == toString(codec)) return codec;
    return std::nullopt;
}

std::vector<std::string> supportedCodecs(const AudioCoding& coding) {
    if (!coding.opusAvailable()) return {};
    return {opus48Name, opus24Name};
}

MediaCodec negotiateCodec(std::int64_t version, const std::optional<std::vector<std::string>>& codecs,
                          const std::optional<std::vector<std::string>>& offered, bool opusAvailable) {
    // A version 7 peer that lists only "opus24" fails here, passes the version test below and gets
    // opus24. A version 6 peer that lists only "opus48" ends with pcm24.
    if (version >= fullbandVersion && contains(codecs, opus48Name) && contains(offered, opus48Name) && opusAvailable)
        return MediaCodec::opus48;
    // Has to come before the opus24 test: a version 5 peer gets pcm24 even if it lists "opus24".
    if (version < opusVersion) return MediaCodec::pcm24;
    if (contains(codecs, opus24Name) && contains(offered, opus24Name) && opusAvailable) return MediaCodec::opus24;
    return MediaCodec::pcm24;
}

MediaCodec negotiatedCodec(const Message& message, const AudioCoding& coding) {
    return negotiateCodec(message.protocolVersion.value_or(0), message.codecs, supportedCodecs(coding), coding.opusAvailable());
}

bool centralAcceptsOpus(const Message& message, const AudioCoding& coding) {
    return negotiatedCodec(message, coding) != MediaCodec::pcm24;
}

OutgoingAudio::OutgoingAudio(MediaCodec codec, const AudioCoding& coding) : codec_(codec), coding_(coding) {
    // codec_ keeps the negotiated value even when makeEncoder returns null, so codec() can say
    // opus48 while compressed() is false.
    if (codec == MediaCodec::opus48) encoder_ = coding.makeEncoder(fullbandRate);
    if (codec == MediaCodec::opus24) encoder_ = coding.makeEncoder(legacyRate);
}

Message OutgoingAudio::message(const Bytes& frame) {
    Message message("audio");
    if (encoder_) {
        std::optional<Bytes> packet;
        // The encoder was made for one rate: opus48 takes the captured frame as it is, opus24
        // needs the 24 kHz version first. If that conversion fails, packet stays empty and the PCM
        // path below is taken.
        if (codec_ == MediaCodec::opus48) {
            packet = encoder_->encode(frame);
        } else if (auto input = coding_.toLegacy(frame)) {
            packet = encoder_->encode(*input);
        }
        if (packet) {
            message.opus = std::move(packet);
            return message;
        }
    }
    // If this conversion fails too, the message goes out with neither payload, and
    // IncomingAudio::pcm returns nothing for it.
    message.audio = coding_.toLegacy(frame);
    return message;
}

// Room for the longest label a central puts before a bridge's or a feed's name ("I/O · ", "PGM · ").
static_assert(longestSourceName >= std::max(CentralConfiguration::longestId, CentralConfiguration::longestChannelName) + 16);

bool isSourceName(std::string_view name) { return !name.empty() && name.size() <= longestSourceName; }

IncomingAudio::IncomingAudio(const AudioCoding& coding) : coding_(coding) {}

std::optional<Bytes> IncomingAudio::pcm(const Message& message) {
    // PCM needs no state, so this branch works without a user name, takes no lock and does not
    // refresh the source's lastHeard.
    if (message.audio) {
        if (message.audio->size() == frameBytes) return message.audio;
        if (message.audio->size() == legacyFrameBytes) return coding_.fromLegacy(*message.audio);
        return std::nullopt;
    }
    if (!message.opus || !message.user) return std::nullopt;

    std::lock_guard guard(lock_);
    auto found = sources_.find(*message.user);
    if (found == sources_.end()) {
        // The decoder is made before room is cleared, so a failed creation does not cost another
        // source its decoder.
        auto decoder = coding_.makeDecoder();
        if (!decoder) return std::nullopt;
        if (sources_.size() >= maxSources) {
            // lastHeard is a running count, not a time. With sources at 5, 9 and 7, the one at 5
            // is dropped; if it speaks again it starts with a fresh decoder.
            auto quietest = std::min_element(sources_.begin(), sources_.end(),
                                             [](const auto& a, const auto& b) { return a.second.lastHeard < b.second.lastHeard; });
            sources_.erase(quietest);
        }
        found = sources_.emplace(*message.user, Source{std::move(decoder), 0}).first;
    }
    // Stamped before decoding, so a packet that fails to decode still counts as hearing the
    // source. The increment comes first, so each stamp is unique and replaces the 0 a new source
    // starts with.
    found->second.lastHeard = ++heard_;
    // Decoding stays under the lock: otherwise another thread could evict this source and destroy
    // the decoder while it is in use.
    return found->second.decoder->decode(*message.opus);
}

std::size_t IncomingAudio::sourceCount() const {
    std::lock_guard guard(lock_);
    return sources_.size();
}

MediaFanout::MediaFanout(Bytes pcm, std::optional<SourcePacket> source, EncoderSource encoder48, EncoderSource encoder24,
                         const AudioCoding& coding)
    : pcm_(std::move(pcm)),
      source_(std::move(source)),
      encoder48_(std::move(encoder48)),
      encoder24_(std::move(encoder24)),
      coding_(coding) {}

MediaFanout::MediaFanout(PcmSource pcm, std::optional<SourcePacket> source, EncoderSource encoder48,
                         EncoderSource encoder24, const AudioCoding& coding)
    : pcmSource_(std::move(pcm)),
      source_(std::move(source)),
      encoder48_(std::move(encoder48)),
      encoder24_(std::move(encoder24)),
      coding_(coding) {}

const Bytes* MediaFanout::pcm() {
    if (pcmSource_) {
        // The source is taken out and cleared before it runs, so it is not called again even if it
        // returns nothing or throws. The explicit nullptr matters because a moved-from
        // std::function is not guaranteed to be empty.
        PcmSource source = std::move(pcmSource_);
        pcmSource_ = nullptr;
        pcm_ = source();
    }
    return pcm_ ? &*pcm_ : nullptr;
}

const Bytes& MediaFanout::legacy() {
    if (!legacy_) {
        const Bytes* frame = pcm();
        // A failed conversion is stored as an empty frame, so it is not repeated for the next
        // listener; find() reads empty as failure.
        legacy_ = frame ? coding_.toLegacy(*frame).value_or(Bytes{}) : Bytes{};
    }
    return *legacy_;
}

std::optional<Bytes> MediaFanout::packet(MediaCodec codec) {
    const Bytes* found = find(codec);
    if (!found) return std::nullopt;
    return *found;
}

const Bytes* MediaFanout::find(MediaCodec codec) {
    if (codec == MediaCodec::pcm24) return nullptr;
    if (source_ && source_->codec == codec) return &source_->packet;
    if (auto cached = cache_.find(codec); cached != cache_.end()) return &cached->second;

    std::optional<Bytes> packet;
    if (codec == MediaCodec::opus24) {
        // The encoder is asked for before the sound, so a missing encoder does not cause a lazy
        // frame to be decoded for nothing.
        auto* encoder = encoder24_ ? encoder24_() : nullptr;
        if (!encoder) return nullptr;
        const Bytes& frame = legacy();
        if (frame.empty()) return nullptr;
        packet = encoder->encode(frame);
    } else {
        auto* encoder = encoder48_ ? encoder48_() : nullptr;
        if (!encoder) return nullptr;
        const Bytes* frame = pcm();
        if (!frame) return nullptr;
        packet = encoder->encode(*frame);
    }
    if (!packet) return nullptr;
    // Inserting into a std::map does not move its other entries, so pointers handed out earlier
    // stay valid when a second codec is added.
    return &(cache_[codec] = std::move(*packet));
}

namespace {

// Fits the core's encoder to FrameEncoder. A result that tests false becomes nullopt, which sends
// OutgoingAudio to PCM and makes MediaFanout::find return null.
class CoreEncoder : public FrameEncoder {
public:
    explicit CoreEncoder(std::unique_ptr<OpusEncoder> codec) : codec_(std::move(codec)) {}
    std::optional<Bytes> encode(const Bytes& frame) override {
        auto packet = codec_->encode(frame);
        if (!packet) return std::nullopt;
        return std::move(packet).value();
    }

private:
    std::unique_ptr<OpusEncoder> codec_;
};

class CoreDecoder : public FrameDecoder {
public:
    explicit CoreDecoder(std::unique_ptr<OpusDecoder> codec) : codec_(std::move(codec)) {}
    std::optional<Bytes> decode(const Bytes& packet) override {
        auto frame = codec_->decode(packet);
        if (!frame) return std::nullopt;
        return std::move(frame).value();
    }

private:
    std::unique_ptr<OpusDecoder> codec_;
};

// Holds no data of its own, so one const instance can serve many sessions; stream state lives in
// the encoders and decoders it hands out.
class CoreCoding : public AudioCoding {
public:
    bool opusAvailable() const override { return OpusFormat::available(); }
    std::unique_ptr<FrameEncoder> makeEncoder(int sampleRate) const override {
        auto codec = OpusEncoder::create(sampleRate);
        return codec ? std::make_unique<CoreEncoder>(std::move(codec)) : nullptr;
    }
    std::unique_ptr<FrameDecoder> makeDecoder() const override {
        auto codec = OpusDecoder::create();
        return codec ? std::make_unique<CoreDecoder>(std::move(codec)) : nullptr;
    }
    bool decodable(const Bytes& packet) const override { return OpusDecoder::decodable(packet); }
    std::optional<Bytes> toLegacy(const Bytes& frame) const override { return AudioFrame::toLegacy(frame); }
    std::optional<Bytes> fromLegacy(const Bytes& frame) const override { return AudioFrame::fromLegacy(frame); }
};

}  // namespace

const AudioCoding& opusCoding() {
    // Built on the first call, which C++ makes thread-safe, and kept until the program exits. The
    // session objects store only a reference to their coding, so it must outlive them.
    static const CoreCoding coding;
    return coding;
}

}  // namespace veltrano
