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

// What starts at one position of a TSL stream.
struct TslPiece {
    enum class Kind { none, incomplete, frame, tsl5Packet } kind = Kind::none;
    std::size_t size = 0;
};

bool tslHeader(std::uint8_t byte) { return byte >= 0x80; }  // 0xFF included: it leads a frame we skip
bool tslControl(std::uint8_t byte) { return (byte & 0x80) == 0; }

// TSL 5.0 over TCP: DLE STX (0xFE 0x02), a 16-bit little-endian count of the packet's bytes, then
// those bytes with every DLE sent twice. A count from the smallest packet (version, flags, screen
// and a screen control) to what our buffer holds has a high byte below 0x10, which no label text
// starts with: so a frame for address 126 in preview, which also starts 0xFE 0x02, is told apart.
constexpr std::uint8_t tsl5Dle = 0xFE;
constexpr std::size_t tsl5Smallest = 6;
constexpr std::size_t tsl5Largest = tslBufferLimit - 4;

TslPiece tsl5PacketAt(ByteView bytes, std::size_t at) {
    using Kind = TslPiece::Kind;
    if (bytes.size() - at < 4) return {Kind::incomplete};
    const auto count = static_cast<std::size_t>(bytes[at + 2] | (bytes[at + 3] << 8));
    if (count < tsl5Smallest || count > tsl5Largest) return {Kind::none};
    std::size_t end = at + 4;
    for (std::size_t taken = 0; taken < count; ++taken) {
        if (end >= bytes.size()) return {Kind::incomplete};
        if (bytes[end] != tsl5Dle) {
            ++end;
            continue;
        }
        if (end + 1 >= bytes.size()) return {Kind::incomplete};
        if (bytes[end + 1] != tsl5Dle) break;  // the next packet begins: this one was cut short
        end += 2;
    }
    return {Kind::tsl5Packet, end - at};
}

// Whether a header-like byte and a control byte start at `at`.
bool tslFrameStart(ByteView bytes, std::size_t at) {
    return at + 1 < bytes.size() && tslHeader(bytes[at]) && tslControl(bytes[at + 1]);
}

// Whether what follows the frame at `at` (whole in `bytes`) confirms it: the stream ends with it,
// or the next frame starts right after it.
bool tslFollowedByFrame(ByteView bytes, std::size_t at) {
    const std::size_t next = at + tslFrameSize;
    if (next == bytes.size()) return true;
    return tslHeader(bytes[next]) && (next + 1 == bytes.size() || tslControl(bytes[next + 1]));
}

// Out of step, a header-like byte may be part of a label. Then a frame starts inside its 18 bytes
// and that one is confirmed by what follows it; a frame whose own follower is no header (a stray
// byte after it) still counts when no such better start lies inside it.
TslPiece tslFrameOutOfStep(ByteView bytes, std::size_t at) {
    using Kind = TslPiece::Kind;
    if (tslFollowedByFrame(bytes, at)) return {Kind::frame, tslFrameSize};
    for (std::size_t inside = at + 2; inside < at + tslFrameSize; ++inside) {
        if (!tslFrameStart(bytes, inside)) continue;
        if (bytes.size() - inside < tslFrameSize) return {Kind::incomplete};
        if (tslFollowedByFrame(bytes, inside)) return {Kind::none};
    }
    return {Kind::frame, tslFrameSize};
}

TslPiece tslPieceAt(ByteView bytes, std::size_t at, bool inStep) {
    using Kind = TslPiece::Kind;
    if (!tslHeader(bytes[at])) return {Kind::none};
    if (bytes.size() - at < 2) return {Kind::incomplete};
    if (bytes[at] == tsl5Dle && bytes[at + 1] == 0x02) {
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
    std::size_t at = 0;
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
    if (buffer.size() > tslBufferLimit) {
        buffer.clear();
        stream.inStep = false;  // what comes next is the rest of whatever was cut
    }
    return inputs;
}

}  // namespace veltrano::TallyParsing
