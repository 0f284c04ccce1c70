// The byte stream of a connection is whatever the peer sends. The first input byte chooses how the
// rest is cut into reads; the frames read must be exactly those of the whole stream parsed at once,
// a bad length must be refused at the same point, and nothing beyond the frame under way is kept.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/VeltranoError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = data[0] % 64 + 1;
    ++data;
    --size;

    std::vector<std::string> expected;
    bool expectRefusal = false;
    std::size_t consumed = 0;
    while (size - consumed >= veltrano::frameHeaderBytes) {
        const std::uint8_t* header = data + consumed;
        std::size_t length = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) | (std::size_t{header[2]} << 8) | header[3];
        if (length == 0 || length > veltrano::largestFrame) {
            expectRefusal = true;
            break;
        }
        if (size - consumed - veltrano::frameHeaderBytes < length) break;
        expected.emplace_back(reinterpret_cast<const char*>(header + veltrano::frameHeaderBytes), length);
        consumed += veltrano::frameHeaderBytes + length;
    }

    veltrano::FrameReader reader;
    std::vector<std::string> read;
    bool refused = false;
    for (std::size_t at = 0; at < size && !refused; at += piece) {
        reader.feed(data + at, std::min(piece, size - at));
        try {
            while (auto frame = reader.next()) read.push_back(std::move(*frame));
        } catch (const veltrano::NetworkFailure&) {
            refused = true;
        }
    }
    if (read != expected || refused != expectRefusal) std::abort();
    if (!refused && reader.buffered() != size - consumed) std::abort();
    if (!refused && reader.buffered() > veltrano::frameHeaderBytes + veltrano::largestFrame) std::abort();
    return 0;
}
