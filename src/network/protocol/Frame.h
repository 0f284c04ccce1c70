#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/Base64.h"
#include "protocol/Message.h"

namespace veltrano {

// A frame is a 4-byte big-endian length N and N bytes of the JSON of one message, N in 1..16384.
// 16384 keeps a whole frame inside one TLS record.
constexpr std::size_t frameHeaderBytes = 4;
constexpr std::size_t largestFrame = 16384;  // bytes of JSON

// Length prefix and JSON in one buffer, ready for a single write. Throws MessageCodingError when
// the message has no JSON form and NetworkFailure(malformedMessage) when its JSON is too large.
Bytes encodeFrame(const Message& message);
Bytes frameFor(std::string_view json);  // same bound check, for JSON already encoded

// Cuts a byte stream into frames. Holds only the bytes of the frame under way, so what it buffers
// is bounded by what its owner feeds it. Independent of any socket, so it can be fed anything.
class FrameReader {
public:
    void feed(const std::uint8_t* data, std::size_t size);
    void feed(std::string_view bytes) { feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()); }

    // The JSON of the next complete frame, or nothing while more bytes are needed. A length of 0 or
    // above 16384 throws NetworkFailure(malformedMessage), and the reader stays failed: the stream
    // cannot be resynchronised.
    std::optional<std::string> next();

    // How many more bytes the frame under way needs at least; 0 when a frame is complete.
    std::size_t missing() const;

    // Bytes fed and not yet returned as a frame.
    std::size_t buffered() const { return buffer.size() - start; }

private:
    std::string buffer;
    std::size_t start = 0;  // first byte not yet returned
    bool failed = false;
};

}  // namespace veltrano
