/*
 * Checks how JSON is framed on a byte stream: a four-byte big-endian length, then that many bytes.
 * Bytes enter a FrameReader through feed, and next hands out whole JSON texts until it has none,
 * keeping any partial frame for the following feed. Once a length is refused, the reader stays
 * failed.
 */
#include "protocol/Frame.h"

#include <gtest/gtest.h>

#include "protocol/VeltranoError.h"

using namespace veltrano;

namespace {

std::string asText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string frame(std::string_view json) { return asText(frameFor(json)); }

TEST(FrameTest, APingIsItsLengthBigEndianThenItsJson) {
    // The JSON is 15 bytes, hence 0x0F. The explicit 4 is needed because a plain literal would end
    // at its first NUL.
    EXPECT_EQ(asText(encodeFrame(Message("ping"))), std::string("\0\0\0\x0F", 4) + R"({"type":"ping"})");
    std::string largest(largestFrame, ' ');
    EXPECT_EQ(frame(largest).substr(0, 4), std::string("\0\0\x40\x00", 4));
    EXPECT_THROW(frameFor(std::string(largestFrame + 1, ' ')), NetworkFailure);
    EXPECT_THROW(frameFor(""), NetworkFailure);
}

// The same stream cut into pieces of every size gives the same frames, so a frame split across
// TCP segments (or several frames in one) is read alike.
TEST(FrameTest, ReadsFramesWhateverTheCutsInTheStream) {
    const std::vector<std::string> jsons = {R"({"type":"ping"})", std::string(largestFrame, 'x'), "{}", std::string(300, 'y')};
    std::string stream;
    for (const auto& json : jsons) stream += frame(json);
    // Pieces of one to three bytes cut through the length itself, while the last size delivers all
    // four frames in one feed, so next has to be called until it is empty.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{4096}, stream.size()}) {
        FrameReader reader;
        std::vector<std::string> read;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            reader.feed(std::string_view(stream).substr(at, piece));
            while (auto json = reader.next()) read.push_back(*json);
        }
        EXPECT_EQ(read, jsons) << "pieces of " << piece;
        EXPECT_EQ(reader.buffered(), 0u);
        // An idle reader is waiting for the four bytes of the next length.
        EXPECT_EQ(reader.missing(), 4u);
    }
}

TEST(FrameTest, RefusesLengthsOutsideOneTo16384AndStaysRefused) {
    struct Case {
        std::string bytes;
        bool malformed;
    };
    const Case cases[] = {
        {std::string("\0\0\0\0", 4), true},
        {std::string("\0\0\x40\x01", 4), true},
        {std::string("\xFF\xFF\xFF\xFF", 4), true},
        {std::string("\0\0\x40\x00", 4), false},  // 16384: waits for its bytes
        {std::string("\0\0\0\x01", 4), false},
        {std::string("\0\0", 2), false},          // not yet a length
    };
    for (const auto& c : cases) {
        FrameReader reader;
        reader.feed(c.bytes);
        if (c.malformed) {
            EXPECT_THROW(reader.next(), NetworkFailure);
            reader.feed(frame("{}"));
            EXPECT_THROW(reader.next(), NetworkFailure);  // the stream cannot be trusted again
        } else {
            // No value means that more bytes are needed, which is not an error.
            EXPECT_EQ(reader.next(), std::nullopt);
            EXPECT_GT(reader.missing(), 0u);
        }
    }
}

}  // namespace
