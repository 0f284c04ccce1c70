// What the mixers send, as the reader reads it: tables of byte fixtures.

#include "studio/TallyParsing.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "network/studio/TallyFakes.h"

using namespace veltrano;
using namespace veltrano::TallyParsing;
using veltrano::testing::mapOf;
using veltrano::testing::atemCommandBytes;
using veltrano::testing::atemPacketBytes;
using veltrano::testing::atemTallyBody;
using veltrano::testing::tsl5PacketBytes;
using veltrano::testing::tslFrameBytes;

namespace {

ByteView view(const Bytes& bytes) { return ByteView(bytes); }
ByteView view(const std::string& text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace

TEST(TallyParsingTest, VmixLines) {
    struct Case {
        const char* name;
        std::string line;
        std::optional<std::string> states;  // nullopt: the line gives nothing
    };
    const Case cases[] = {
        {"carriage return before the line feed", "TALLY OK 0121\r", "0121"},
        {"only two words", "TALLY OK", std::nullopt},
        {"an error answer", "TALLY ERROR 0121", std::nullopt},
        {"lower case", "tally ok 0121", std::nullopt},
        {"runs of blanks", "  TALLY   OK   12  ", "12"},
        {"words after the third", "TALLY OK 1 2", "1"},
        {"a tab is no separator", "TALLY\tOK 12", std::nullopt},
        {"a no-break space is no separator", "TALLY OK\xC2\xA0" "12", std::nullopt},
        {"no-break spaces at the ends are trimmed", "\xC2\xA0TALLY OK 12\xC2\xA0", "12"},
        {"a subscription answer", "SUBSCRIBE OK TALLY Subscribed", std::nullopt},
        {"a single input off", "TALLY OK 0", "0"},
        {"other characters are off", "TALLY OK 1x2", "102"},
        // A digit with a combining accent is one character, and not the digit.
        {"a combined character", "TALLY OK 1\xCC\x81" "2", "02"},
        // A flag is two code points and one character.
        {"a flag", "TALLY OK \xF0\x9F\x87\xA7\xF0\x9F\x87\xB7" "1", "01"},
        {"invalid UTF-8 stands for one input", "TALLY OK \xFF" "1", "01"},
        {"invalid UTF-8 in a keyword", "TALLY\xFF OK 1", std::nullopt},
        {"an empty line", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto map = vmix(c.line);
        ASSERT_EQ(map.has_value(), c.states.has_value());
        if (map) {
            EXPECT_EQ(*map, mapOf(*c.states));
        }
    }
}

TEST(TallyParsingTest, VmixLineIsCappedAtTheAtemInputLimit) {
    const auto map = vmix("TALLY OK " + std::string(600, '1'));
    ASSERT_TRUE(map);
    EXPECT_EQ(map->size(), 512u);
    EXPECT_EQ(map->rbegin()->first, 512);
    // 60,000 characters are read no further than the cap, and still give the first 512 inputs.
    const auto huge = vmix("TALLY OK 2" + std::string(60000, '0'));
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->size(), 512u);
    EXPECT_EQ(huge->at(1), TallyState::preview);
}

TEST(TallyParsingTest, TslFrames) {
    Bytes seventeen = tslFrameBytes(0, 0x01);
    seventeen.pop_back();
    Bytes nineteen = tslFrameBytes(0, 0x01);
    nineteen.push_back(' ');
    Bytes header7F = tslFrameBytes(0, 0x01);
    header7F[0] = 0x7F;
    Bytes headerFF = tslFrameBytes(0, 0x01);
    headerFF[0] = 0xFF;
    struct Case {
        const char* name;
        Bytes frame;
        std::optional<TallyParsing::TslInput> input;
    };
    const Case cases[] = {
        {"17 bytes", seventeen, std::nullopt},
        {"19 bytes", nineteen, std::nullopt},
        {"header 0x7F", header7F, std::nullopt},
        {"header 0xFF", headerFF, std::nullopt},
        {"address 0, both tallies", tslFrameBytes(0, 0x03), TslInput{1, TallyState::program}},
        {"address 126, tally 2", tslFrameBytes(126, 0x02), TslInput{127, TallyState::preview}},
        {"address 5, tally 1", tslFrameBytes(5, 0x01), TslInput{6, TallyState::program}},
        {"brightness bits only", tslFrameBytes(2, 0x30), TslInput{3, TallyState::off}},
        {"tally 3 only", tslFrameBytes(2, 0x04), TslInput{3, TallyState::off}},
        {"nothing", tslFrameBytes(9, 0x00), TslInput{10, TallyState::off}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tsl(view(c.frame)), c.input);
    }
}

TEST(TallyParsingTest, AtemTallyBodies) {
    Bytes full(2 + 512, 0x02);
    full[0] = 0x02;
    full[1] = 0x00;
    Bytes over(2 + 513, 0x01);
    over[0] = 0x02;
    over[1] = 0x01;
    struct Case {
        const char* name;
        Bytes body;
        std::optional<TallyMap> map;
    };
    const Case cases[] = {
        {"one byte", Bytes{0x00}, std::nullopt},
        {"no inputs", Bytes{0x00, 0x00}, TallyMap{}},
        {"three inputs announced, two present", Bytes{0x00, 0x03, 0x01, 0x02}, std::nullopt},
        {"bits of each input", Bytes{0x00, 0x05, 0x00, 0x01, 0x02, 0x03, 0x04}, mapOf("01210")},
        {"bytes after the inputs", Bytes{0x00, 0x01, 0x02, 0xFF, 0xFF}, mapOf("2")},
        {"512 inputs", full, mapOf(std::string(512, '2'))},
        {"513 inputs", over, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(atemTally(view(c.body)), c.map);
    }
}

TEST(TallyParsingTest, AtemCommandLists) {
    const Bytes tally = atemCommandBytes("TlIn", atemTallyBody("12"));
    const Bytes version = atemCommandBytes("_ver", Bytes{0, 2, 0, 30});
    Bytes lengthSeven = atemCommandBytes("Time", Bytes{1, 2, 3});
    lengthSeven[1] = 7;
    Bytes tooLong = atemCommandBytes("Time", Bytes{1, 2, 3});
    tooLong[1] = 40;
    Bytes badName = atemCommandBytes("Tl\xFFn", {});
    struct Case {
        const char* name;
        Bytes payload;
        std::vector<AtemCommand> commands;
    };
    const Case cases[] = {
        {"two commands in order", concat({version, tally}), {{"_ver", {0, 2, 0, 30}}, {"TlIn", atemTallyBody("12")}}},
        {"length 7 ends the list", concat({version, lengthSeven, tally}), {{"_ver", {0, 2, 0, 30}}}},
        {"a length past the end ends the list", concat({version, tooLong}), {{"_ver", {0, 2, 0, 30}}}},
        {"seven bytes", Bytes(7, 0x08), {}},
        {"length exactly 8", atemCommandBytes("InPr", {}), {{"InPr", {}}}},
        {"an invalid name byte", badName, {{"Tl\xEF\xBF\xBDn", {}}}},
        {"trailing bytes shorter than a header", concat({tally, Bytes{0, 9, 0}}), {{"TlIn", atemTallyBody("12")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(atemCommands(view(c.payload)), c.commands);
    }
}

TEST(TallyParsingTest, AtemPackets) {
    const Bytes payload = concat({atemCommandBytes("TlIn", atemTallyBody("1")), atemCommandBytes("TlIn", atemTallyBody("02"))});
    const Bytes packet = atemPacketBytes(0x08 | 0x80, 0x1234, 7, payload);
    const auto read = atemPacket(view(packet));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->flags, 0x88);
    EXPECT_EQ(read->length, packet.size());
    EXPECT_EQ(read->session, 0x1234);
    EXPECT_EQ(read->packetId, 7);
    // Two "TlIn" in one packet come out in order: the second is the map that remains.
    const auto maps = atemTallies(read->payload);
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0], mapOf("1"));
    EXPECT_EQ(maps[1], mapOf("02"));

    // A length beyond 255 uses the low three bits of the first byte.
    const Bytes big = atemPacketBytes(0x08, 1, 1, Bytes(300, 0));
    ASSERT_TRUE(atemPacket(view(big)));
    EXPECT_EQ(atemPacket(view(big))->length, 312u);

    struct Case {
        const char* name;
        Bytes datagram;
        bool read;
        std::size_t payloadSize;
    };
    Bytes claims200(150, 0);
    claims200[1] = 200;
    Bytes trailing = atemPacketBytes(0x08, 1, 1, Bytes(4, 0));
    trailing.insert(trailing.end(), 10, 0xEE);
    const Case cases[] = {
        {"eleven bytes", Bytes(11, 0), false, 0},
        {"claims 200, holds 150", claims200, false, 0},
        {"bytes after the length are not read", trailing, true, 4},
        {"a bare header", atemPacketBytes(0x08, 1, 1), true, 0},
        {"a length below the header", Bytes{0x08, 5, 0, 1, 0, 0, 0, 0, 0, 0, 0, 3}, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = atemPacket(view(c.datagram));
        ASSERT_EQ(parsed.has_value(), c.read);
        if (parsed) {
            EXPECT_EQ(parsed->payload.size(), c.payloadSize);
        }
    }
}

TEST(TallyParsingTest, PacketsWeSendToAnAtem) {
    EXPECT_EQ(atemHello(0x0100), (Bytes{0x10, 0x14, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3A, 0x00, 0x00, 0x01, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(atemAck(0x1234, 0), (Bytes{0x80, 0x0C, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(atemAck(0x1234, 5), (Bytes{0x80, 0x0C, 0x12, 0x34, 0x00, 0x05, 0, 0, 0, 0, 0, 0}));
}

TEST(TallyParsingTest, VmixStream) {
    Bytes buffer;
    // Two lines in one chunk are applied in order; a line that does not parse is dropped.
    auto maps = vmixStream(buffer, view(std::string("TALLY OK 12\r\nSUBSCRIBE OK TALLY\r\nTALLY OK 21\r\n")));
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0], mapOf("12"));
    EXPECT_EQ(maps[1], mapOf("21"));
    EXPECT_TRUE(buffer.empty());

    // A line split over chunks comes out once, with the second part.
    EXPECT_TRUE(vmixStream(buffer, view(std::string("TALLY O"))).empty());
    maps = vmixStream(buffer, view(std::string("K 0001\nTALL")));
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0], mapOf("0001"));
    EXPECT_EQ(buffer.size(), 4u);

    // 70,000 bytes without a line feed, in chunks as the reader takes them, leave nothing behind.
    buffer.clear();
    const std::string chunk(TallyParsing::vmixChunkSize, 'x');
    std::size_t sent = 0;
    while (sent < 70000) {
        const std::size_t size = std::min(chunk.size(), 70000 - sent);
        vmixStream(buffer, view(chunk.substr(0, size)));
        EXPECT_LE(buffer.size(), TallyParsing::vmixBufferLimit);
        sent += size;
    }
    EXPECT_TRUE(buffer.empty());
    // ... and the stream goes on with the next line.
    maps = vmixStream(buffer, view(std::string("TALLY OK 2\n")));
    ASSERT_EQ(maps.size(), 1u);
}

TEST(TallyParsingTest, TslStreamResynchronises) {
    const Bytes frame = tslFrameBytes(4, 0x01);
    // As a third-party composer writes them: address 127 (header 0xFF) and labels in UTF-8 or
    // Latin-1, whose bytes 0x80 and up look like headers.
    const Bytes address127 = tslFrameBytes(127, 0x31, "C\u00e2mera A\u00e7\u00e3o");
    const Bytes address127Latin1 = tslFrameBytes(127, 0x31, "C\xE2mera A\xE7\xE3o");
    const Bytes address30 = tslFrameBytes(30, 0x32, "CAM 31");
    const Bytes utf8Label = tslFrameBytes(66, 0x31, "C\u00e2mera A\u00e7\u00e3o");
    const Bytes latin1Label = tslFrameBytes(2, 0x30, "C\xE2mera \x85\x01");
    Bytes emptyLabel126 = tslFrameBytes(126, 0x02);
    std::fill(emptyLabel126.begin() + 2, emptyLabel126.end(), 0x00);
    const Bytes tsl5 = concat({tsl5PacketBytes(30, 0xC2, "CAM 31"), tsl5PacketBytes(0xFE, 0xC1, "\xFE\x02")});
    const Bytes nulLabel126 = tslFrameBytes(126, 0x02, std::string("1") + std::string(15, '\0'));
    // Two displays in one packet, texts in UTF-16: "A" for display 1, "BC" for display 2.
    const Bytes tsl5TwoDisplays{0xFE, 0x02, 22, 0, 0x00, 0x01, 0, 0, 1, 0, 0xC1, 0, 2, 0, 'A', 0,
                                2, 0, 0xC2, 0, 4, 0, 'B', 0, 'C', 0};
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        std::vector<TslInput> inputs;  // over all chunks
        std::size_t left;              // bytes in the buffer at the end
        bool tsl5 = false;             // taken for a mixer speaking TSL 5.0
    };
    const Bytes split1(frame.begin(), frame.begin() + 10);
    const Bytes split2(frame.begin() + 10, frame.end());
    const Bytes tsl5Split1(tsl5.begin(), tsl5.begin() + 25);
    const Bytes tsl5Split2(tsl5.begin() + 25, tsl5.end());
    const Case cases[] = {
        {"garbage before a frame", {concat({Bytes{0x00, 0x41}, frame})}, {{5, TallyState::program}}, 0},
        {"a frame over two chunks", {split1, split2}, {{5, TallyState::program}}, 0},
        {"0xFF 0xFF is no frame", {concat({Bytes{0xFF, 0xFF}, frame})}, {{5, TallyState::program}}, 0},
        {"two frames in one chunk", {concat({frame, tslFrameBytes(0, 0x02)})}, {{5, TallyState::program}, {1, TallyState::preview}}, 0},
        {"garbage stays while no frame follows", {Bytes{0x00, 0x41, 0x80, 0x01}}, {}, 4},
        {"5,000 bytes without a header byte", {Bytes(2500, 0x41), Bytes(2500, 0x41)}, {}, 0},
        {"a partial frame after 4,000 bytes of garbage", {concat({Bytes(4000, 0x20), split1}), split2}, {{5, TallyState::program}}, 0},
        {"address 127 with a UTF-8 label, then address 30, in one write", {concat({address127, address30})},
         {{31, TallyState::preview}}, 0},
        {"address 127 with a Latin-1 label, then address 30", {concat({address127Latin1, address30})},
         {{31, TallyState::preview}}, 0},
        {"a stray byte, address 127, then address 30", {concat({Bytes{0x00}, address127, address30})},
         {{31, TallyState::preview}}, 0},
        {"in step, labels hold any bytes", {concat({utf8Label, latin1Label, address127Latin1, frame})},
         {{67, TallyState::program}, {3, TallyState::off}, {5, TallyState::program}}, 0},
        {"a stray byte between frames", {concat({frame, Bytes{0x00}, address30})},
         {{5, TallyState::program}, {31, TallyState::preview}}, 0},
        {"a stray byte after every frame", {concat({frame, Bytes{0x00}, latin1Label, Bytes{0x00}, address30, Bytes{0x0D}})},
         {{5, TallyState::program}, {3, TallyState::off}, {31, TallyState::preview}}, 1},
        // 0xA2 'm' of the label looks like a frame for input 35, and address 30's header lies inside
        // it: which of the two is a frame is known once the byte after address 30 has arrived.
        {"a stream taken up inside a UTF-8 label waits for the next header",
         {concat({Bytes{0x00}, Bytes(utf8Label.begin() + 3, utf8Label.end()), address30}), Bytes(frame.begin(), frame.begin() + 2)},
         {{31, TallyState::preview}}, 2},
        {"a stream taken up inside a Latin-1 label", {Bytes(5000, 0x20), concat({Bytes(latin1Label.begin() + 2, latin1Label.end()), address30, frame})},
         {{31, TallyState::preview}, {5, TallyState::program}}, 0},
        {"TSL 5.0 packets light nothing", {tsl5}, {}, 0, true},
        {"a TSL 5.0 packet for two displays", {concat({tsl5TwoDisplays, frame})}, {{5, TallyState::program}}, 0, true},
        {"TSL 5.0 packets over two chunks, then a frame", {tsl5Split1, concat({tsl5Split2, address30})},
         {{31, TallyState::preview}}, 0, true},
        {"a frame for address 126 in preview is no TSL 5.0 packet", {concat({tslFrameBytes(126, 0x02), emptyLabel126})},
         {{127, TallyState::preview}, {127, TallyState::preview}}, 0},
        // DLE STX, a count of 49 and zeros, as a TSL 5.0 packet starts: still a frame in step.
        {"a frame for address 126 in preview with a label of one letter and NULs", {concat({nulLabel126, frame, address30})},
         {{127, TallyState::preview}, {5, TallyState::program}, {31, TallyState::preview}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TslStream stream;
        std::vector<TslInput> inputs;
        for (const auto& chunk : c.chunks) {
            auto more = tslStream(stream, view(chunk));
            inputs.insert(inputs.end(), more.begin(), more.end());
            EXPECT_LE(stream.buffer.size(), TallyParsing::tslBufferLimit);
        }
        EXPECT_EQ(inputs, c.inputs);
        EXPECT_EQ(stream.buffer.size(), c.left);
        EXPECT_EQ(stream.spokeTsl5, c.tsl5);
    }
}

namespace {

struct TslOutcome {
    std::vector<TslInput> inputs;
    std::size_t left = 0;
    bool tsl5 = false;
    bool operator==(const TslOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TslOutcome& outcome) {
    out << "inputs";
    for (const auto& input : outcome.inputs) out << ' ' << input.input << '=' << toString(input.state);
    return out << ", " << outcome.left << " bytes left" << (outcome.tsl5 ? ", TSL 5.0" : "");
}

// Reads `bytes` cut before each of `cuts` (ascending offsets), one receive per piece.
TslOutcome readCut(const Bytes& bytes, const std::vector<std::size_t>& cuts) {
    TslStream stream;
    TslOutcome outcome;
    std::size_t from = 0;
    auto receive = [&](std::size_t to) {
        const auto more = tslStream(stream, ByteView(bytes).subspan(from, to - from));
        outcome.inputs.insert(outcome.inputs.end(), more.begin(), more.end());
        from = to;
    };
    for (std::size_t cut : cuts) receive(cut);
    receive(bytes.size());
    outcome.left = stream.buffer.size();
    outcome.tsl5 = stream.spokeTsl5;
    return outcome;
}

std::string cutsText(const std::vector<std::size_t>& cuts) {
    std::string text = "cut at";
    for (std::size_t cut : cuts) text += ' ' + std::to_string(cut);
    return text;
}

}  // namespace

// Receives end wherever TCP segments and the reader's buffer happen to end. A stream lights the
// same inputs, in the same order, and keeps the same bytes whether it arrives in one receive or cut
// at any one or two places or into pieces of any small size: in step, and out of step inside the
// labels whose bytes look like headers.
TEST(TallyParsingTest, TslStreamLightsTheSameWhereverItIsCut) {
    const Bytes frame = tslFrameBytes(4, 0x01);
    const Bytes address30 = tslFrameBytes(30, 0x32, "CAM 31");
    const Bytes utf8Label = tslFrameBytes(66, 0x31, "C\u00e2mera A\u00e7\u00e3o");
    const Bytes latin1Label = tslFrameBytes(2, 0x30, "C\xE2mera \x85\x01");
    const Bytes address127 = tslFrameBytes(127, 0x31, "C\u00e2mera A\u00e7\u00e3o");
    const Bytes nulLabel126 = tslFrameBytes(126, 0x02, std::string("1") + std::string(15, '\0'));
    const Bytes tsl5 = concat({tsl5PacketBytes(30, 0xC2, "CAM 31"), tsl5PacketBytes(0xFE, 0xC1, "\xFE\x02")});
    const TslInput program5{5, TallyState::program}, preview31{31, TallyState::preview};
    struct Case {
        const char* name;
        Bytes bytes;
        TslOutcome read;  // in one receive
    };
    const Case cases[] = {
        {"in step", concat({utf8Label, latin1Label, address127, nulLabel126, frame, address30}),
         {{{67, TallyState::program}, {3, TallyState::off}, {127, TallyState::preview}, program5, preview31}, 0, false}},
        // The label's 0xA2 'm' reads as input 35 in program where the stream ends 18 bytes after it.
        {"taken up inside a UTF-8 label", concat({Bytes{0x00}, Bytes(utf8Label.begin() + 3, utf8Label.end()), address30, frame}),
         {{preview31, program5}, 0, false}},
        // Here 0xE2 'm' reads as input 99 in program.
        {"taken up inside a Latin-1 label", concat({Bytes(latin1Label.begin() + 2, latin1Label.end()), address30, frame}),
         {{preview31, program5}, 0, false}},
        {"stray bytes", concat({frame, Bytes{0x00}, latin1Label, Bytes{0x00}, address30, Bytes{0x0D}, utf8Label, frame}),
         {{program5, {3, TallyState::off}, preview31, {67, TallyState::program}, program5}, 0, false}},
        {"TSL 5.0 packets and frames led by 0xFF", concat({frame, tsl5, address127, address30, tsl5PacketBytes(3, 0xC1, "CAM 4"),
                                                             Bytes{0x00}, address127, utf8Label, frame}),
         {{program5, preview31, {67, TallyState::program}, program5}, 0, true}},
        // What lights nothing yet stays the same too: the last frame waits for the next header.
        {"ending out of step", concat({Bytes{0x00}, Bytes(utf8Label.begin() + 3, utf8Label.end()), address30}), {{}, 34, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t size = c.bytes.size();
        const auto whole = readCut(c.bytes, {});
        EXPECT_EQ(whole, c.read);
        if (whole != c.read) continue;
        // Every one and every two places; the first cutting that differs is enough to show.
        const auto firstDifference = [&]() -> std::optional<std::string> {
            for (std::size_t first = 1; first < size; ++first) {
                for (std::size_t second = first; second < size; ++second) {
                    const std::vector<std::size_t> cuts = first == second ? std::vector<std::size_t>{first}
                                                                          : std::vector<std::size_t>{first, second};
                    const auto outcome = readCut(c.bytes, cuts);
                    if (outcome != c.read) return cutsText(cuts) + ": " + ::testing::PrintToString(outcome);
                }
            }
            return std::nullopt;
        };
        EXPECT_EQ(firstDifference(), std::nullopt);
        std::vector<std::size_t> piecesThatDiffer;
        for (std::size_t piece = 1; piece <= 2 * tslFrameSize + 1; ++piece) {
            std::vector<std::size_t> cuts;
            for (std::size_t cut = piece; cut < size; cut += piece) cuts.push_back(cut);
            if (readCut(c.bytes, cuts) != c.read) piecesThatDiffer.push_back(piece);
        }
        EXPECT_EQ(piecesThatDiffer, std::vector<std::size_t>{});
    }
}

// A mixer may send one frame and then nothing for a long while: in step, each frame lights as soon
// as its own 18 bytes are in, whatever its label holds, even where it starts like a TSL 5.0 packet.
TEST(TallyParsingTest, TslFramesInStepLightWithoutWaitingForTheNext) {
    Bytes nulLabel126 = tslFrameBytes(126, 0x02, std::string("1") + std::string(15, '\0'));
    Bytes twoLetters126 = tslFrameBytes(126, 0x02, std::string("P1") + std::string(14, '\0'));
    struct Case {
        Bytes frame;
        std::optional<TslInput> input;
    };
    const Case frames[] = {
        {tslFrameBytes(66, 0x31, "C\u00e2mera A\u00e7\u00e3o"), TslInput{67, TallyState::program}},
        {tslFrameBytes(2, 0x30, "C\xE2mera \x85\x01"), TslInput{3, TallyState::off}},
        {tslFrameBytes(127, 0x31, "C\xE2mera"), std::nullopt},
        {nulLabel126, TslInput{127, TallyState::preview}},
        {tslFrameBytes(126, 0x02, std::string(16, '\0')), TslInput{127, TallyState::preview}},
        {twoLetters126, TslInput{127, TallyState::preview}},
        {tslFrameBytes(4, 0x01), TslInput{5, TallyState::program}},
    };
    TslStream stream;
    for (const auto& c : frames) {
        SCOPED_TRACE(::testing::PrintToString(c.frame));
        const auto inputs = tslStream(stream, view(c.frame));
        EXPECT_EQ(inputs, c.input ? std::vector<TslInput>{*c.input} : std::vector<TslInput>{});
        EXPECT_TRUE(stream.buffer.empty());
    }
    EXPECT_FALSE(stream.spokeTsl5);
}
