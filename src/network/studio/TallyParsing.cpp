#include "studio/TallyParsing.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "protocol/TextRules.h"

namespace veltrano::TallyParsing {

namespace {

std::uint16_t be16(ByteView bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

TallyState fromBits(std::uint8_t bits) {
    if (bits & 0x01) return TallyState::program;
    if (bits & 0x02) return TallyState::preview;
    return TallyState::off;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find(' ', at);
        if (end == std::string_view::npos) end = text.size();
        if (end > at) pieces.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return pieces;
}

}  // namespace

std::optional<TallyMap> vmix(std::string_view line) {
    // Decoding replaces invalid sequences with U+FFFD, so what follows works on valid text.
    const auto decoded = icu::UnicodeString::fromUTF8(icu::StringPiece(line.data(), static_cast<int32_t>(line.size())));
    std::string text;
    decoded.toUTF8String(text);
    text = trimmed(text);

    const auto pieces = words(text);
    if (pieces.size() < 3 || pieces[0] != "TALLY" || pieces[1] != "OK") return std::nullopt;

    TallyMap map;
    for (const auto& character : characters(pieces[2], static_cast<std::size_t>(maximumInputs))) {
        TallyState state = TallyState::off;
        if (character == "1") state = TallyState::program;
        else if (character == "2") state = TallyState::preview;
        map.emplace(static_cast<int>(map.size()) + 1, state);
    }
    return map;
}

std::optional<TslInput> tsl(ByteView frame) {
    if (frame.size() != tslFrameSize) return std::nullopt;
    const std::uint8_t header = frame[0];
    if (header < 0x80 || header == 0xFF) return std::nullopt;
    return TslInput{(header & 0x7F) + 1, fromBits(frame[1])};
}

std::optional<TallyMap> atemTally(ByteView body) {
    if (body.size() < 2) return std::nullopt;
    const std::size_t count = be16(body, 0);
    if (count > static_cast<std::size_t>(maximumInputs) || body.size() < count + 2) return std::nullopt;
    TallyMap map;
    for (std::size_t input = 1; input <= count; ++input) map.emplace(static_cast<int>(input), fromBits(body[1 + input]));
    return map;
}

std::vector<AtemCommand> atemCommands(ByteView payload) {
    std::vector<AtemCommand> commands;
    std::size_t at = 0;
    while (payload.size() - at >= 8) {
        const std::size_t length = be16(payload, at);
        if (length < 8 || length > payload.size() - at) break;
        const auto* name = reinterpret_cast<const char*>(payload.data() + at + 4);
        const auto decoded = icu::UnicodeString::fromUTF8(icu::StringPiece(name, 4));
        AtemCommand command;
        decoded.toUTF8String(command.name);
        command.body.assign(payload.begin() + static_cast<std::ptrdiff_t>(at + 8),
                            payload.begin() + static_cast<std::ptrdiff_t>(at + length));
        commands.push_back(std::move(command));
        at += length;
    }
    return commands;
}

std::optional<AtemPacket> atemPacket(ByteView datagram) {
    if (datagram.size() < atemHeaderSize) return std::nullopt;
    AtemPacket packet;
    packet.flags = datagram[0] & 0xF8;
    packet.length = static_cast<std::size_t>(((datagram[0] & 0x07) << 8) | datagram[1]);
    if (datagram.size() < packet.length) return std::nullopt;
    packet.session = be16(datagram, 2);
    packet.packetId = be16(datagram, 10);
    if (packet.length > atemHeaderSize) packet.payload = datagram.subspan(atemHeaderSize, packet.length - atemHeaderSize);
    return packet;
}

std::vector<TallyMap> atemTallies(ByteView payload) {
    std::vector<TallyMap> maps;
    for (const auto& command : atemCommands(payload)) {
        if (command.name != "TlIn") continue;
        if (auto map = atemTally(command.body)) maps.push_back(std::move(*map));
    }
    return maps;
}

Bytes atemHello(std::uint16_t session) {
    Bytes hello(20, 0);
    hello[0] = atemHelloFlag;
    hello[1] = 20;
    hello[2] = static_cast<std::uint8_t>(session >> 8);
    hello[3] = static_cast<std::uint8_t>(session);
    hello[9] = 0x3A;
    hello[12] = 0x01;
    return hello;
}

Bytes atemAck(std::uint16_t session, std::uint16_t packetId) {
    Bytes ack(12, 0);
    ack[0] = atemAckFlag;
    ack[1] = 12;
    ack[2] = static_cast<std::uint8_t>(session >> 8);
    ack[3] = static_cast<std::uint8_t>(session);
    ack[4] = static_cast<std::uint8_t>(packetId >> 8);
    ack[5] = static_cast<std::uint8_t>(packetId);
    return ack;
}

std::vector<TallyMap> vmixStream(Bytes& buffer, ByteView chunk) {
    buffer.insert(buffer.end(), chunk.begin(), chunk.end());
    std::vector<TallyMap> maps;
    auto lineStart = buffer.begin();
    for (auto feed = std::find(lineStart, buffer.end(), '\n'); feed != buffer.end();
         feed = std::find(lineStart, buffer.end(), '\n')) {
        const std::string_view line(reinterpret_cast<const char*>(&*lineStart), static_cast<std::size_t>(feed - lineStart));
        if (auto map = vmix(line)) maps.push_back(std::move(*map));
        lineStart = feed + 1;
    }
    buffer.erase(buffer.begin(), lineStart);
    if (buffer.size() > vmixBufferLimit) buffer.clear();
    return maps;
}

namespace {

// What starts at one position of a TSL stream, judged only on bytes that have arrived: `incomplete`
// when the judgement needs a byte still to come. Where the bytes at hand end is never a reason, so
// the judgement is the same however the stream was cut into receives.
struct TslPiece {
    enum class Kind { none, incomplete, frame, tsl5Packet } kind = Kind::none;
    std::size_t size = 0;
};

bool tslHeader(std::uint8_t byte) { return byte >= 0x80; }  // 0xFF included: it leads a frame we skip
bool tslControl(std::uint8_t byte) { return (byte & 0x80) == 0; }

// TSL 5.0 over TCP: DLE STX (0xFE 0x02), then the packet with every DLE sent twice: a 16-bit
// little-endian count of the bytes that follow it, the version (0), flags, a 16-bit screen, then
// display messages (16-bit index, control and text length, then the text) that fill the count
// exactly. A frame for address 126 in preview also starts with DLE STX and its label may hold any
// bytes, so only that whole structure makes a packet.
constexpr std::uint8_t tsl5Dle = 0xFE;
constexpr std::uint8_t tsl5Stx = 0x02;
// Bit 0: texts in UTF-16. Bit 1 announces screen control data, which no version defines.
constexpr std::uint8_t tsl5Utf16 = 0x01;
// Bits 8 to 14 are reserved; bit 15 announces control data, which no version defines.
constexpr std::uint16_t tsl5ControlUndefined = 0xFF00;
constexpr std::size_t tsl5HeaderSize = 4;   // version, flags, screen
constexpr std::size_t tsl5MessageHeaderSize = 6;
constexpr std::size_t tsl5Largest = tslBufferLimit - 4;

// The bytes of a TSL 5.0 packet after its DLE STX, the doubled DLEs read as one.
class Tsl5Bytes {
public:
    enum class Read { ok, incomplete, broken };

    Tsl5Bytes(ByteView bytes, std::size_t at) : bytes_(bytes), at_(at) {}

    Read byte(std::uint8_t& value) {
        if (at_ >= bytes_.size()) return Read::incomplete;
        if (bytes_[at_] == tsl5Dle) {
            if (at_ + 1 >= bytes_.size()) return Read::incomplete;
            if (bytes_[at_ + 1] != tsl5Dle) return Read::broken;  // a lone DLE starts something else
            ++at_;
        }
        value = bytes_[at_++];
        return Read::ok;
    }

    Read number(std::uint16_t& value) {
        std::uint8_t low = 0;
        std::uint8_t high = 0;
        if (const auto read = byte(low); read != Read::ok) return read;
        if (const auto read = byte(high); read != Read::ok) return read;
        value = static_cast<std::uint16_t>(low | (high << 8));
        return Read::ok;
    }

    std::size_t position() const { return at_; }

private:
    ByteView bytes_;
    std::size_t at_;
};

// `at` holds DLE STX.
TslPiece tsl5PacketAt(ByteView bytes, std::size_t at) {
    using Kind = TslPiece::Kind;
    using Read = Tsl5Bytes::Read;
    Tsl5Bytes in(bytes, at + 2);
    Read read = Read::ok;
    const auto failed = [&read](Read result) {
        read = result;
        return result != Read::ok;
    };
    // Where the reading stopped: at the end of what came, or at a byte no packet holds there.
    const auto stop = [&read] { return TslPiece{read == Read::incomplete ? Kind::incomplete : Kind::none}; };

    std::uint16_t count = 0;
    std::uint8_t version = 0;
    std::uint8_t flags = 0;
    std::uint16_t screen = 0;
    if (failed(in.number(count))) return stop();
    if (count < tsl5HeaderSize + tsl5MessageHeaderSize || count > tsl5Largest) return {Kind::none};
    if (failed(in.byte(version)) || version != 0) return stop();
    if (failed(in.byte(flags)) || (flags & ~tsl5Utf16) != 0) return stop();
    if (failed(in.number(screen))) return stop();
    // A packet names each display once; a frame's label of a letter and NULs would name display 0
    // over and over, and is told apart before its 18 bytes are through.
    std::vector<std::uint16_t> named;
    for (std::size_t left = count - tsl5HeaderSize; left > 0;) {
        std::uint16_t index = 0;
        std::uint16_t control = 0;
        std::uint16_t length = 0;
        if (left < tsl5MessageHeaderSize) return {Kind::none};
        if (failed(in.number(index))) return stop();
        if (std::find(named.begin(), named.end(), index) != named.end()) return {Kind::none};
        named.push_back(index);
        if (failed(in.number(control)) || (control & tsl5ControlUndefined) != 0) return stop();
        if (failed(in.number(length))) return stop();
        left -= tsl5MessageHeaderSize;
        if (length > left || ((flags & tsl5Utf16) && length % 2 != 0)) return {Kind::none};
        std::uint8_t text = 0;
        for (; length > 0; --length, --left) {
            if (failed(in.byte(text))) return stop();
        }
    }
    return {Kind::tsl5Packet, in.position() - at};
}

enum class Starts { no, yes, unknown };

// Whether a frame could start at `at`: a header-like byte, then a control byte.
Starts tslFrameStartAt(ByteView bytes, std::size_t at) {
    if (at >= bytes.size()) return Starts::unknown;
    if (!tslHeader(bytes[at])) return Starts::no;
    if (at + 1 >= bytes.size()) return Starts::unknown;
    return tslControl(bytes[at + 1]) ? Starts::yes : Starts::no;
}

// Out of step, a header-like byte may be part of a label. A start with no other start inside its
// 18 bytes is a frame whatever follows. Otherwise the next frame's header right after it confirms
// it; failing that, a start inside it that is confirmed so wins over it, and when none is, it is
// still the frame (a stray byte may follow a frame). Each of these waits for the byte it reads.
TslPiece tslFrameOutOfStep(ByteView bytes, std::size_t at) {
    using Kind = TslPiece::Kind;
    bool rivals = false;
    for (std::size_t start = at + 2; start < at + tslFrameSize; ++start) {
        const auto starts = tslFrameStartAt(bytes, start);
        if (starts == Starts::unknown) return {Kind::incomplete};
        rivals = rivals || starts == Starts::yes;
    }
    if (!rivals) return {Kind::frame, tslFrameSize};
    const auto confirmed = tslFrameStartAt(bytes, at + tslFrameSize);
    if (confirmed == Starts::unknown) return {Kind::incomplete};
    if (confirmed == Starts::yes) return {Kind::frame, tslFrameSize};
    for (std::size_t start = at + 2; start < at + tslFrameSize; ++start) {
        if (tslFrameStartAt(bytes, start) != Starts::yes) continue;
        const auto rival = tslFrameStartAt(bytes, start + tslFrameSize);
        if (rival == Starts::unknown) return {Kind::incomplete};
        if (rival == Starts::yes) return {Kind::none};
    }
    return {Kind::frame, tslFrameSize};
}

// In step a frame is taken as soon as its 18 bytes are in, except one for address 126 in preview
// whose label also reads as the start of a TSL 5.0 packet: it waits until the packet's structure
// breaks.
TslPiece tslPieceAt(ByteView bytes, std::size_t at, bool inStep) {
    using Kind = TslPiece::Kind;
    if (!tslHeader(bytes[at])) return {Kind::none};
    if (bytes.size() - at < 2) return {Kind::incomplete};
    if (bytes[at] == tsl5Dle && bytes[at + 1] == tsl5Stx) {
        const auto packet = tsl5PacketAt(bytes, at);
        if (packet.kind != Kind::none) return packet;
    }
    if (!tslControl(bytes[at + 1])) return {Kind::none};
    if (bytes.size() - at < tslFrameSize) return {Kind::incomplete};
    if (inStep) return {Kind::frame, tslFrameSize};
    return tslFrameOutOfStep(bytes, at);
}

}  // namespace

std::vector<TslInput> tslStream(TslStream& stream, ByteView chunk) {
    using Kind = TslPiece::Kind;
    Bytes& buffer = stream.buffer;
    buffer.insert(buffer.end(), chunk.begin(), chunk.end());
    const ByteView bytes(buffer);
    std::vector<TslInput> inputs;
    std::size_t consumed = 0;
    std::size_t at = stream.skipped;
    while (at < bytes.size()) {
        const auto piece = tslPieceAt(bytes, at, stream.inStep);
        if (piece.kind == Kind::incomplete) break;
        if (piece.kind == Kind::none) {
            stream.inStep = false;
            ++at;
            continue;
        }
        if (piece.kind == Kind::tsl5Packet) {
            stream.spokeTsl5 = true;
        } else if (auto input = tsl(bytes.subspan(at, tslFrameSize))) {
            inputs.push_back(*input);
        }
        at += piece.size;
        consumed = at;
        stream.inStep = true;
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(consumed));
    stream.skipped = at - consumed;
    if (buffer.size() > tslBufferLimit) {
        buffer.clear();
        stream.skipped = 0;
        stream.inStep = false;  // what comes next is the rest of whatever was cut
    }
    return inputs;
}

}  // namespace veltrano::TallyParsing
