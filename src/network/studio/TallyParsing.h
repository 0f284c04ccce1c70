#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Base64.h"
#include "protocol/Tally.h"

namespace veltrano {

// Input number (from 1, the mixer's own numbering) to its state; a missing input counts as off.
using TallyMap = std::map<int, TallyState>;

using ByteView = std::span<const std::uint8_t>;

// What the mixers send, turned into tally states. Pure functions without state: any thread may call
// them. Malformed input gives nothing and is never an error.
namespace TallyParsing {

// The most inputs a map may hold: an ATEM lists at most this many, and a vMix line may not create
// more (a line of 60,000 characters would otherwise become 60,000 inputs on every poll).
inline constexpr int maximumInputs = 512;

// One vMix line without its line feed: "TALLY OK 0121" (after trimming, words split at blanks).
// Character i of the third word (a user-perceived character) is input i: "1" program, "2" preview,
// anything else off. Invalid UTF-8 is read as U+FFFD, never refused.
std::optional<TallyMap> vmix(std::string_view line);

struct TslInput {
    int input = 0;
    TallyState state = TallyState::off;
    bool operator==(const TslInput&) const = default;
};

// One 18-byte TSL 3.1 frame: header 0x80 + address (0 to 126), control byte (bit 0 program,
// bit 1 preview), 16 bytes of display text that we do not read.
std::optional<TslInput> tsl(ByteView frame);

// The body of an ATEM "TlIn" command: a 16-bit count n (at most 512), then one byte per input.
std::optional<TallyMap> atemTally(ByteView body);

struct AtemCommand {
    std::string name;
    Bytes body;
    bool operator==(const AtemCommand&) const = default;
};

// The commands of an ATEM payload, in order; stops quietly at the first one that does not fit.
std::vector<AtemCommand> atemCommands(ByteView payload);

// ---- the wire around those: packets, and the framing of the two TCP streams ----

inline constexpr std::size_t tslFrameSize = 18;
inline constexpr std::size_t atemHeaderSize = 12;
inline constexpr std::size_t vmixBufferLimit = 65536;  // bytes kept of a line without line feed
inline constexpr std::size_t tslBufferLimit = 4096;    // bytes kept without a complete frame
inline constexpr std::size_t vmixChunkSize = 8192;     // bytes taken per receive
inline constexpr std::size_t tslChunkSize = 4096;

// Flags in the top five bits of an ATEM packet's first byte.
inline constexpr std::uint8_t atemHelloFlag = 0x10;     // the mixer answers our hello
inline constexpr std::uint8_t atemAckRequest = 0x08;    // the mixer wants this packet id acknowledged
inline constexpr std::uint8_t atemAckFlag = 0x80;

struct AtemPacket {
    std::uint8_t flags = 0;
    std::size_t length = 0;  // the header's 11-bit count, header included
    std::uint16_t session = 0;
    std::uint16_t packetId = 0;
    ByteView payload;        // bytes 12 up to `length`; a view into the datagram
};

// The packet a datagram holds: nothing when it is shorter than a header or than its own length
// (bytes after the length are not part of it).
std::optional<AtemPacket> atemPacket(ByteView datagram);

// Every "TlIn" of a payload that parses, in order; each one is a whole map.
std::vector<TallyMap> atemTallies(ByteView payload);

// The hello that opens an ATEM session (20 bytes) and the acknowledgement of a packet id (12 bytes).
Bytes atemHello(std::uint16_t session);
Bytes atemAck(std::uint16_t session, std::uint16_t packetId);

// vMix: appends `chunk` to the connection's `buffer` and takes every complete line out of it; the
// lines that parse come back in order (each replaces the whole map). A partial line that has grown
// beyond vmixBufferLimit is thrown away.
std::vector<TallyMap> vmixStream(Bytes& buffer, ByteView chunk);

// One TSL connection's stream, carried from each receive to the next.
struct TslStream {
    Bytes buffer;              // bytes not yet taken
    std::size_t skipped = 0;   // leading bytes of `buffer` already judged to start nothing
    bool inStep = true;        // the next byte to judge is where the mixer started a frame
    bool spokeTsl5 = false;    // a TSL 5.0 packet came: the mixer is set to the other version
};

// TSL: appends `chunk` to the stream's buffer and takes every frame out of it; each result merges
// one input. A frame starts with a byte from 0x80 and a control byte with bit 7 clear. In step, frame
// follows frame, whatever their labels hold, and each one lights as soon as its 18 bytes are in
// (unless its label reads as the start of a TSL 5.0 packet, until more bytes tell which it is).
// Once out of step (a stray byte, a cut stream), label bytes look like headers: a start that
// another start inside its 18 bytes could displace waits until the byte after it has arrived; the
// next frame's header there confirms it, and else a start inside it that is confirmed so wins over
// it. The end of what came never decides anything, so what lights is the same however the stream is
// cut into receives. Frames led by 0xFF and TSL 5.0 packets (known by their whole structure) are
// taken whole and light nothing. Bytes before a header stay while no complete frame follows them;
// beyond tslBufferLimit bytes without one the buffer is thrown away.
std::vector<TslInput> tslStream(TslStream& stream, ByteView chunk);

}  // namespace TallyParsing

}  // namespace veltrano
