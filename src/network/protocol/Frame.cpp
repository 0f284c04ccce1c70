/*
 * Writes and reads length-prefixed messages. FrameReader appends incoming bytes to one buffer and
 * moves `start` past each frame it returns; the returned bytes are erased at the next feed, or at
 * once when nothing follows them. One feed may complete several frames, so next() has to be called
 * until it returns nothing.
 */
#include "protocol/Frame.h"

#include "protocol/VeltranoError.h"

namespace veltrano {

namespace {

std::size_t lengthAt(const std::string& buffer, std::size_t at) {
    // Goes through uint8_t because char may be signed: a byte such as 0x80 would otherwise widen
    // to a huge value. The bytes 00 00 01 2C give 256 + 44 = 300.
    auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<std::uint8_t>(buffer[at + i])); };
    return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

}  // namespace

Bytes frameFor(std::string_view json) {
    if (json.empty() || json.size() > largestFrame) throw NetworkFailure(VeltranoError::malformedMessage);
    Bytes frame;
    frame.reserve(frameHeaderBytes + json.size());
    auto length = static_cast<std::uint32_t>(json.size());
    frame.push_back(static_cast<std::uint8_t>(length >> 24));
    frame.push_back(static_cast<std::uint8_t>(length >> 16));
    frame.push_back(static_cast<std::uint8_t>(length >> 8));
    frame.push_back(static_cast<std::uint8_t>(length));
    frame.insert(frame.end(), json.begin(), json.end());
    return frame;
}

Bytes encodeFrame(const Message& message) { return frameFor(encodeMessage(message)); }

void FrameReader::feed(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    // Drop what was already returned before growing, so the buffer never holds old frames.
    if (start > 0) {
        buffer.erase(0, start);
        start = 0;
    }
    buffer.append(reinterpret_cast<const char*>(data), size);
}

std::optional<std::string> FrameReader::next() {
    if (failed) throw NetworkFailure(VeltranoError::malformedMessage);
    if (buffered() < frameHeaderBytes) return std::nullopt;
    std::size_t length = lengthAt(buffer, start);
    // Checked as soon as the header is in, so a bad length is refused without waiting for its
    // body.
    if (length == 0 || length > largestFrame) {
        failed = true;
        throw NetworkFailure(VeltranoError::malformedMessage);
    }
    if (buffered() < frameHeaderBytes + length) return std::nullopt;
    std::string json = buffer.substr(start + frameHeaderBytes, length);
    start += frameHeaderBytes + length;
    if (start == buffer.size()) {
        buffer.clear();
        start = 0;
    }
    return json;
}

std::size_t FrameReader::missing() const {
    if (buffered() < frameHeaderBytes) return frameHeaderBytes - buffered();
    std::size_t length = lengthAt(buffer, start);
    // A length out of range needs no more bytes: next() will throw on what is already here.
    if (length == 0 || length > largestFrame) return 0;
    std::size_t whole = frameHeaderBytes + length;
    return whole > buffered() ? whole - buffered() : 0;
}

}  // namespace veltrano
