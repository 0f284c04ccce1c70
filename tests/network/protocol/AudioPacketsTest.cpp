/*
 * Follows 20 ms audio frames through the choice of a codec, sending, the fan-out to listeners and
 * decoding by source. Most tests use a FakeCoding whose packets are a few readable bytes and whose
 * counters show how often work was done, so reuse can be checked exactly. Its encoders number
 * their packets, which makes the expected bytes depend on the order of calls within a test. The
 * last two tests run the real Opus coding and compare the decoded signal with the sent one by
 * correlation.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "protocol/AudioPackets.h"
#include "network/SignalMatch.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

// Stand-ins for the Opus codec: a packet names the rate it was made at, the frame's first byte and
// a sequence number, so a test sees which encoder made it and whether the stream went on.
class FakeEncoder : public FrameEncoder {
public:
    FakeEncoder(int rate, bool failing) : rate_(rate), failing_(failing) {}
    std::optional<Bytes> encode(const Bytes& frame) override {
        // Counted before the checks, so failed attempts show in the count too.
        ++calls;
        // A 20 ms frame of 16-bit mono takes rate * 2 / 50 = rate / 25 bytes: 1920 at 48000 and
        // 960 at 24000. A 48 kHz frame handed to the 24 kHz encoder therefore fails, which shows
        // that the caller converted it first.
        if (failing_ || frame.size() != static_cast<std::size_t>(rate_ / 25)) return std::nullopt;
        // The first call at 48000 with a frame of nines gives {48, 9, 1}, the next one {48, 9, 2}.
        return Bytes{static_cast<std::uint8_t>(rate_ / 1000), frame[0], static_cast<std::uint8_t>(calls)};
    }
    int calls = 0;

private:
    int rate_;
    bool failing_;
};

class FakeDecoder : public FrameDecoder {
public:
    std::optional<Bytes> decode(const Bytes& packet) override {
        if (packet.empty() || packet.size() > 1275) return std::nullopt;
        // Whatever the packet's rate, the result is a whole 48 kHz frame filled with the packet's
        // first byte: {5} becomes 1920 fives.
        return Bytes(1920, packet[0]);
    }
};

// The switches can be flipped in the middle of a test. The counters are mutable because the
// interface's methods are const, and atomic because one test decodes on four threads.
class FakeCoding : public AudioCoding {
public:
    bool available = true;
    bool encodersFail = false;
    bool decodersFail = false;
    mutable std::atomic<int> decodersMade = 0;
    mutable std::atomic<int> legacyConversions = 0;

    bool opusAvailable() const override { return available; }
    std::unique_ptr<FrameEncoder> makeEncoder(int sampleRate) const override {
        // The encoder copies encodersFail here, so flipping the switch later does not change an
        // encoder already made.
        return std::make_unique<FakeEncoder>(sampleRate, encodersFail);
    }
    std::unique_ptr<FrameDecoder> makeDecoder() const override {
        if (decodersFail) return nullptr;
        // Counts decoders handed out, not refusals, so a test can tell a kept decoder from a new
        // one.
        ++decodersMade;
        return std::make_unique<FakeDecoder>();
    }
    // Halving and doubling keep the first byte, which is all the fakes look at.
    std::optional<Bytes> toLegacy(const Bytes& frame) const override {
        ++legacyConversions;
        if (frame.size() < 2) return std::nullopt;
        return Bytes(frame.size() / 2, frame[0]);
    }
    std::optional<Bytes> fromLegacy(const Bytes& frame) const override {
        // Any length but zero is doubled, even 1000 to 2000, so a refusal of an odd-sized frame
        // has to come from IncomingAudio and not from this fake.
        if (frame.empty()) return std::nullopt;
        return Bytes(frame.size() * 2, frame[0]);
    }
};

using List = std::optional<std::vector<std::string>>;

// (Built with append: g++ 12 warns falsely on "literal" + std::string.)
std::string named(const char* prefix, int number, int suffix = -1) {
    // named("s", 5) gives "s5" and named("t", 2, 7) gives "t2-7"; a negative suffix adds nothing.
    std::string name(prefix);
    name.append(std::to_string(number));
    if (suffix >= 0) name.append("-").append(std::to_string(suffix));
    return name;
}

TEST(AudioPacketsTest, CodecNamesAndSupport) {
    for (auto codec : {MediaCodec::opus48, MediaCodec::opus24, MediaCodec::pcm24})
        EXPECT_EQ(mediaCodecFromString(toString(codec)), codec);
    EXPECT_FALSE(mediaCodecFromString("OPUS48"));
    FakeCoding coding;
    // pcm24 is not listed: it is what both sides fall back to without naming it.
    EXPECT_EQ(supportedCodecs(coding), (std::vector<std::string>{"opus48", "opus24"}));
    coding.available = false;
    EXPECT_TRUE(supportedCodecs(coding).empty());
}

TEST(AudioPacketsTest, NegotiationNamedCases) {
    const List both = std::vector<std::string>{"opus48", "opus24"};
    const List only24 = std::vector<std::string>{"opus24"};
    const List only48 = std::vector<std::string>{"opus48"};
    // An absent list and an empty one are separate rows with the same outcome, pcm24. Version 6
    // with opus48 alone on both sides also ends at pcm24, because that codec needs version 7.
    const struct {
        std::int64_t version;
        List codecs, offered;
        bool available;
        MediaCodec expected;
    } cases[] = {
        {7, both, both, true, MediaCodec::opus48},
        {8, both, only48, true, MediaCodec::opus48},
        {7, only24, both, true, MediaCodec::opus24},
        {7, both, only24, true, MediaCodec::opus24},
        {7, only48, only24, true, MediaCodec::pcm24},
        {6, both, both, true, MediaCodec::opus24},
        {6, only48, only48, true, MediaCodec::pcm24},
        {5, both, both, true, MediaCodec::pcm24},
        {0, both, both, true, MediaCodec::pcm24},
        {-1, both, both, true, MediaCodec::pcm24},
        {7, std::nullopt, both, true, MediaCodec::pcm24},
        {7, both, std::nullopt, true, MediaCodec::pcm24},
        {7, List{std::vector<std::string>{}}, both, true, MediaCodec::pcm24},
        {7, both, both, false, MediaCodec::pcm24},
        {6, both, both, false, MediaCodec::pcm24},
    };
    for (const auto& test : cases)
        EXPECT_EQ(negotiateCodec(test.version, test.codecs, test.offered, test.available), test.expected)
            << test.version << " " << test.available;
}

// Every combination of version and lists, judged by what each codec requires of them.
TEST(AudioPacketsTest, NegotiationEveryCombination) {
    // The list with opus24 first shows that the order of names does not decide the choice, and
    // "OPUS48" shows that case counts.
    const List lists[] = {
        std::nullopt,
        std::vector<std::string>{},
        std::vector<std::string>{"opus48"},
        std::vector<std::string>{"opus24"},
        std::vector<std::string>{"opus24", "opus48"},
        std::vector<std::string>{"pcm24", "OPUS48"},
    };
    auto has = [](const List& list, const char* name) {
        return list && std::find(list->begin(), list->end(), name) != list->end();
    };
    // 6 versions, 6 lists on each side and 2 states of availability make 432 combinations.
    for (std::int64_t version : {0, 3, 5, 6, 7, 8})
        for (const auto& codecs : lists)
            for (const auto& offered : lists)
                for (bool available : {false, true}) {
                    // The rule is written out again here, independently of negotiateCodec: a codec
                    // needs Opus, its minimum version and its name in both lists. The wider codec
                    // wins when both qualify.
                    bool full = available && version >= 7 && has(codecs, "opus48") && has(offered, "opus48");
                    bool narrow = available && version >= 6 && has(codecs, "opus24") && has(offered, "opus24");
                    auto expected = full ? MediaCodec::opus48 : narrow ? MediaCodec::opus24 : MediaCodec::pcm24;
                    EXPECT_EQ(negotiateCodec(version, codecs, offered, available), expected);
                }
}

TEST(AudioPacketsTest, ClientSideNegotiation) {
    FakeCoding coding;
    Message welcome("welcome");
    welcome.codecs = std::vector<std::string>{"opus48", "opus24"};
    // The welcome brings the central's version and list; the client's own list comes from the
    // coding.
    EXPECT_EQ(negotiatedCodec(welcome, coding), MediaCodec::pcm24);  // no version counts as 0
    EXPECT_FALSE(centralAcceptsOpus(welcome, coding));
    welcome.protocolVersion = 7;
    EXPECT_EQ(negotiatedCodec(welcome, coding), MediaCodec::opus48);
    EXPECT_TRUE(centralAcceptsOpus(welcome, coding));
    welcome.protocolVersion = 6;
    EXPECT_EQ(negotiatedCodec(welcome, coding), MediaCodec::opus24);
    // The same welcome is now refused because of the client's side alone.
    coding.available = false;
    EXPECT_FALSE(centralAcceptsOpus(welcome, coding));
}

TEST(AudioPacketsTest, OutgoingMessages) {
    const Bytes frame(1920, 9);
    FakeCoding coding;
    const struct {
        MediaCodec codec;
        bool encodersFail;
        bool compressed;
        std::optional<Bytes> opus;
        std::optional<std::size_t> audioBytes;
    } cases[] = {
        {MediaCodec::opus48, false, true, Bytes{48, 9, 1}, std::nullopt},
        {MediaCodec::opus24, false, true, Bytes{24, 9, 1}, std::nullopt},
        {MediaCodec::pcm24, false, false, std::nullopt, 960},
        {MediaCodec::opus48, true, true, std::nullopt, 960},
        {MediaCodec::opus24, true, true, std::nullopt, 960},
    };
    for (const auto& test : cases) {
        // Has to be set before OutgoingAudio is built, since an encoder takes the switch over when
        // it is made.
        coding.encodersFail = test.encodersFail;
        // A fresh sender for each row starts the numbering again, so each expected packet ends in
        // 1.
        OutgoingAudio outgoing(test.codec, coding);
        // This tells which kind of codec was chosen, not what was sent: with failing encoders it
        // stays true although the message falls back to 960 bytes of plain audio.
        EXPECT_EQ(outgoing.compressed(), test.compressed);
        auto message = outgoing.message(frame);
        EXPECT_EQ(message.type, "audio");
        EXPECT_EQ(message.opus, test.opus) << toString(test.codec);
        EXPECT_EQ(message.audio ? std::optional(message.audio->size()) : std::nullopt, test.audioBytes) << toString(test.codec);
        // The sender leaves the name unset; the real Opus test below fills it in before decoding.
        EXPECT_FALSE(message.user);
    }
}

TEST(AudioPacketsTest, IncomingPayloads) {
    FakeCoding coding;
    IncomingAudio incoming(coding);
    auto audio = [](std::optional<Bytes> pcm, std::optional<Bytes> opus, std::optional<std::string> user) {
        Message message("audio");
        message.audio = std::move(pcm);
        message.opus = std::move(opus);
        message.user = std::move(user);
        return message;
    };
    EXPECT_EQ(incoming.pcm(audio(Bytes(1920, 1), std::nullopt, std::nullopt)), Bytes(1920, 1));
    // Plain audio wins over a packet in the same message: the result is filled with 2, not 5. Its
    // 960 bytes are doubled to a 48 kHz frame.
    EXPECT_EQ(incoming.pcm(audio(Bytes(960, 2), Bytes{5}, "ana")), Bytes(1920, 2));
    // 1000 bytes fit neither frame size, and the packet beside them is not used as a substitute.
    EXPECT_FALSE(incoming.pcm(audio(Bytes(1000, 2), Bytes{5}, "ana")));
    // A packet without a source name cannot be matched to a decoder, so it is refused.
    EXPECT_FALSE(incoming.pcm(audio(std::nullopt, Bytes{5}, std::nullopt)));
    EXPECT_FALSE(incoming.pcm(audio(std::nullopt, std::nullopt, "ana")));
    // Plain audio needs no decoder, so even the messages from "ana" have not made a source yet.
    EXPECT_EQ(incoming.sourceCount(), 0u);
    EXPECT_EQ(incoming.pcm(audio(std::nullopt, Bytes{5}, "ana")), Bytes(1920, 5));
    EXPECT_FALSE(incoming.pcm(audio(std::nullopt, Bytes{}, "ana")));
    // The empty packet was refused without costing "ana" her decoder or making a second one.
    EXPECT_EQ(coding.decodersMade, 1);

    // Hits new sources alone: "bia" gets no decoder, while "ana" goes on with the one she has.
    coding.decodersFail = true;
    EXPECT_FALSE(incoming.pcm(audio(std::nullopt, Bytes{5}, "bia")));
    EXPECT_EQ(incoming.pcm(audio(std::nullopt, Bytes{6}, "ana")), Bytes(1920, 6));
}

TEST(AudioPacketsTest, FullSourceMapFreesTheQuietestSource) {
    FakeCoding coding;
    IncomingAudio incoming(coding);
    auto from = [](const std::string& user) {
        Message message("audio");
        message.opus = Bytes{7};
        message.user = user;
        return message;
    };
    // Fills the map to its limit in order of speaking, which leaves s0 as the quietest until it
    // speaks again.
    for (std::size_t i = 0; i < IncomingAudio::maxSources; ++i) ASSERT_TRUE(incoming.pcm(from(named("s", static_cast<int>(i)))));
    ASSERT_TRUE(incoming.pcm(from("s0")));  // s0 spoke again; s1 is now the quietest

    EXPECT_TRUE(incoming.pcm(from("new")));  // the 129th source is heard
    EXPECT_EQ(incoming.sourceCount(), IncomingAudio::maxSources);
    // Taken after "new" came in, so the two checks below count just the decoders made for s0 and
    // s1. The return of s1 pushes out another source in turn.
    int before = coding.decodersMade;
    EXPECT_TRUE(incoming.pcm(from("s0")));
    EXPECT_EQ(coding.decodersMade, before) << "s0 kept its decoder";
    EXPECT_TRUE(incoming.pcm(from("s1")));
    EXPECT_EQ(coding.decodersMade, before + 1) << "s1 had given its decoder up";

    // A long session with a stream of one-off sources stays bounded and keeps decoding.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(incoming.pcm(from(named("guest", i))));
    EXPECT_EQ(incoming.sourceCount(), IncomingAudio::maxSources);
}

// The names a central gives a source, at their longest, are names; what no central sends is not.
TEST(AudioPacketsTest, SourceNamesAreThoseACentralGives) {
    // In UTF-8 the middle dot takes two bytes, so the prefix of a bridge is 7 bytes and the
    // longest bridge name 135. The limit has to leave room for that, not just for the 128 of an
    // account name.
    const struct {
        std::string name;
        bool source;
    } cases[] = {
        {"ana", true},
        {std::string(128, 'a'), true},                  // the longest account name
        {"I/O · " + std::string(128, 'c'), true},       // a bridge of the longest channel name
        {"PGM · " + std::string(64, 'p'), true},        // the longest program feed
        {std::string(longestSourceName, 'n'), true},
        {"", false},
        {std::string(longestSourceName + 1, 'n'), false},
        {std::string(12000, 'x'), false},
    };
    // Prints the length, because the longest name here has 12000 letters.
    for (const auto& c : cases) EXPECT_EQ(isSourceName(c.name), c.source) << c.name.size();
}

TEST(AudioPacketsTest, IncomingFromManyThreads) {
    FakeCoding coding;
    IncomingAudio incoming(coding);
    std::vector<std::thread> threads;
    std::atomic<int> decoded = 0;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread goes round 200 names of its own, 800 sources in all, far more than the
            // map holds. Sources are thus pushed out and made again while other threads decode,
            // and still all 4 * 2000 = 8000 packets must give sound.
            for (int i = 0; i < 2000; ++i) {
                Message message("audio");
                message.opus = Bytes{1};
                message.user = named("t", t, i % 200);
                if (incoming.pcm(message)) ++decoded;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(decoded, 8000);
    EXPECT_EQ(incoming.sourceCount(), IncomingAudio::maxSources);
}

// Holds what outlives a single frame: the encoders with their numbering and the counts of lookups.
// The fan-outs it makes keep pointers back into it, so it must stay in place while one is in use.
struct Talker {
    FakeCoding coding;
    FakeEncoder encoder48{48000, false};
    FakeEncoder encoder24{24000, false};
    int lookups48 = 0;
    int lookups24 = 0;

    MediaFanout fanout(std::optional<MediaFanout::SourcePacket> source) {
        return MediaFanout(
            Bytes(1920, 3), std::move(source), [this] { ++lookups48; return &encoder48; },
            [this] { ++lookups24; return &encoder24; }, coding);
    }
};

TEST(AudioPacketsTest, FanoutEncodesOncePerCodecForManyListeners) {
    Talker talker;
    auto fanout = talker.fanout(std::nullopt);
    const MediaCodec listeners[] = {MediaCodec::opus48, MediaCodec::opus24, MediaCodec::pcm24};
    for (int round = 0; round < 50; ++round) {
        for (auto codec : listeners) {
            // The last byte stays 1 through all 50 rounds; a second encoding would make it 2.
            const std::optional<Bytes> expected = codec == MediaCodec::opus48   ? std::optional(Bytes{48, 3, 1})
                                                  : codec == MediaCodec::opus24 ? std::optional(Bytes{24, 3, 1})
                                                                                : std::nullopt;
            EXPECT_EQ(fanout.packet(codec), expected) << toString(codec);
        }
    }
    EXPECT_EQ(talker.encoder48.calls, 1);
    EXPECT_EQ(talker.encoder24.calls, 1);
    // The single conversion is the 960-byte frame that the 24 kHz encoder needs.
    EXPECT_EQ(talker.coding.legacyConversions, 1);

    // The next frame continues the same streams.
    auto next = talker.fanout(std::nullopt);
    // A new fan-out serves a new frame, but the encoder belongs to the talker, so its count goes
    // on to 2.
    EXPECT_EQ(next.packet(MediaCodec::opus24), (Bytes{24, 3, 2}));
}

TEST(AudioPacketsTest, FanoutPassesTheTalkersOwnPacketThrough) {
    Talker talker;
    // No fake encoder starts a packet with 200, so these bytes can only be the talker's own.
    const Bytes own = {200, 201, 202};
    auto fanout = talker.fanout(MediaFanout::SourcePacket{MediaCodec::opus24, own});
    for (int i = 0; i < 10; ++i) EXPECT_EQ(fanout.packet(MediaCodec::opus24), own);
    EXPECT_EQ(talker.encoder24.calls, 0);
    // The encoder is not even asked for when the own packet will do.
    EXPECT_EQ(talker.lookups24, 0);
    EXPECT_EQ(talker.coding.legacyConversions, 0);
    EXPECT_EQ(fanout.packet(MediaCodec::opus48), (Bytes{48, 3, 1}));  // another codec is encoded
    EXPECT_EQ(talker.encoder48.calls, 1);
}

// The talker's sound is made only when a listener needs something other than its own packet, and
// then once; without it, nothing but the own packet can go.
TEST(AudioPacketsTest, FanoutDecodesOnlyWhenAListenerNeedsTheSound) {
    Talker talker;
    const Bytes own = {200, 201, 202};
    int decodes = 0;
    std::optional<Bytes> sound = Bytes(1920, 3);
    // Captures by reference, so the reset of sound further down reaches the fan-out made after it,
    // and decodes adds up over all three.
    auto lazily = [&] {
        return MediaFanout([&] { ++decodes; return sound; }, MediaFanout::SourcePacket{MediaCodec::opus48, own},
                           [&talker] { return &talker.encoder48; }, [&talker] { return &talker.encoder24; },
                           talker.coding);
    };
    auto passThrough = lazily();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(passThrough.packet(MediaCodec::opus48), own);
    EXPECT_EQ(decodes, 0);

    auto mixed = lazily();
    EXPECT_EQ(mixed.packet(MediaCodec::opus48), own);
    EXPECT_EQ(mixed.packet(MediaCodec::opus24), (Bytes{24, 3, 1}));
    EXPECT_EQ(mixed.legacy().size(), 960u);
    ASSERT_TRUE(mixed.pcm());
    EXPECT_EQ(*mixed.pcm(), Bytes(1920, 3));
    // One decoding served the opus24 packet, the legacy frame and the pcm calls.
    EXPECT_EQ(decodes, 1);

    sound.reset();  // the packet did not decode after all
    auto silent = lazily();
    EXPECT_EQ(silent.packet(MediaCodec::opus48), own);
    EXPECT_FALSE(silent.packet(MediaCodec::opus24));
    EXPECT_TRUE(silent.legacy().empty());
    EXPECT_FALSE(silent.pcm());
    // Just one more than before: the failed decoding is remembered, though the opus24 packet, the
    // legacy frame and the pcm each asked for the sound.
    EXPECT_EQ(decodes, 2);
    EXPECT_EQ(talker.encoder24.calls, 1);  // nothing to encode without the sound
}

TEST(AudioPacketsTest, FanoutRetriesAFailedEncodingAndCopesWithoutEncoder) {
    FakeCoding coding;
    FakeEncoder failing{48000, true};
    MediaFanout fanout(Bytes(1920, 3), std::nullopt, [&] { return &failing; }, [] { return nullptr; }, coding);
    EXPECT_FALSE(fanout.packet(MediaCodec::opus48));
    EXPECT_FALSE(fanout.packet(MediaCodec::opus48));
    // A failed encoding is not kept, unlike a failed decoding: each request tries again.
    EXPECT_EQ(failing.calls, 2);
    // A lookup that gives no encoder ends in no packet rather than a crash.
    EXPECT_FALSE(fanout.packet(MediaCodec::opus24));
}

}  // namespace

namespace {

// A 440 Hz tone with a slow level change: enough structure for a correlation to mean something.
Bytes toneFrame(int index) {
    Bytes frame(1920);
    for (int i = 0; i < 960; ++i) {
        // Time runs on from frame to frame, so frame 1 starts at 960 / 48000 = 0.02 s and the tone
        // has no jump at the seams.
        const double t = (index * 960 + i) / 48000.0;
        // The peak is at most 8000 * 1.3 = 10400, well inside the 16-bit range.
        const auto sample = static_cast<std::int16_t>(8000.0 * (1.0 + 0.3 * std::sin(2.0 * M_PI * 3.0 * t)) *
                                                      std::sin(2.0 * M_PI * 440.0 * t));
        // Low byte first: a sample of 258 is stored as 2, 1.
        frame[2 * i] = static_cast<std::uint8_t>(sample & 0xFF);
        frame[2 * i + 1] = static_cast<std::uint8_t>((sample >> 8) & 0xFF);
    }
    return frame;
}

}  // namespace

TEST(AudioPacketsTest, RealOpusCarriesTheSignalThroughEveryCodec) {
    const AudioCoding& coding = opusCoding();
    ASSERT_TRUE(coding.opusAvailable());
    for (MediaCodec codec : {MediaCodec::opus48, MediaCodec::opus24, MediaCodec::pcm24}) {
        SCOPED_TRACE(toString(codec));
        // Sender and receiver are new for each codec but kept for all 25 frames, half a second,
        // because Opus carries state from one frame to the next.
        OutgoingAudio outgoing(codec, coding);
        IncomingAudio incoming(coding);
        std::vector<Bytes> sent, heard;
        for (int i = 0; i < 25; ++i) {
            sent.push_back(toneFrame(i));
            Message message = outgoing.message(sent.back());
            // The two Opus codecs need a source name to find their decoder; pcm24 would do
            // without.
            message.user = "diretor";
            auto frame = incoming.pcm(message);
            ASSERT_TRUE(frame.has_value());
            heard.push_back(*frame);
        }
        // Opus is lossy, so the decoded bytes cannot be compared for equality with those sent.
        EXPECT_GT(bestCorrelation(sent, heard), 0.9);
    }
}

TEST(AudioPacketsTest, RealFanoutPacketsDecodeToTheTalkersSignal) {
    const AudioCoding& coding = opusCoding();
    // Made outside the loop, since a fan-out lasts one frame while the Opus streams must run on
    // through all of them.
    auto encoder48 = coding.makeEncoder(48000);
    auto encoder24 = coding.makeEncoder(24000);
    // One receiver for each codec: both messages name the same source, and a shared receiver would
    // feed two separate streams into one decoder.
    IncomingAudio listener48(coding), listener24(coding);
    std::vector<Bytes> sent, heard48, heard24;
    for (int i = 0; i < 25; ++i) {
        sent.push_back(toneFrame(i));
        MediaFanout fanout(sent.back(), std::nullopt, [&] { return encoder48.get(); },
                           [&] { return encoder24.get(); }, coding);
        auto packet48 = fanout.packet(MediaCodec::opus48);
        auto packet24 = fanout.packet(MediaCodec::opus24);
        ASSERT_TRUE(packet48 && packet24);
        Message m48("audio"), m24("audio");
        m48.user = m24.user = "camera1";
        m48.opus = *packet48;
        m24.opus = *packet24;
        heard48.push_back(*listener48.pcm(m48));
        heard24.push_back(*listener24.pcm(m24));
    }
    EXPECT_GT(bestCorrelation(sent, heard48), 0.9);
    EXPECT_GT(bestCorrelation(sent, heard24), 0.9);
}
