#include "audio/FrameAssembler.h"

#include <gtest/gtest.h>

#include <vector>

namespace veltrano {
namespace {

TEST(FrameAssembler, CutsPiecesOfAnySizeIntoWholeFramesOfOneChannel) {
    struct Case {
        int channel;
        int channels;
        std::size_t piece;  // sample frames per delivery
        std::size_t pieces;
        std::size_t frames;  // whole frames expected
        std::size_t left;    // samples waiting afterwards
    };
    const Case cases[] = {
        {1, 1, 1024, 15, 16, 0},   // 15 x 1024 = 16 x 960 exactly
        {1, 1, 1024, 1, 1, 64},
        {2, 2, 480, 3, 1, 480},    // fragments of 10 ms
        {3, 4, 128, 30, 4, 0},     // a JACK period, channel 3 of 4
        {1, 2, 7, 1000, 7, 280},   // odd pieces across frame edges
    };
    for (const auto& c : cases) {
        FrameAssembler assembler;
        assembler.configure(c.channel, c.channels);
        // Each sample carries its channel (high part) and running index (low part), so a frame
        // shows both which channel it was cut from and that no sample was lost or repeated.
        std::vector<std::int16_t> piece(c.piece * static_cast<std::size_t>(c.channels));
        std::vector<FrameAssembler::Frame> frames;
        int index = 0;
        for (std::size_t p = 0; p < c.pieces; ++p) {
            for (std::size_t f = 0; f < c.piece; ++f, ++index)
                for (int ch = 0; ch < c.channels; ++ch)
                    piece[f * static_cast<std::size_t>(c.channels) + static_cast<std::size_t>(ch)] =
                        static_cast<std::int16_t>((ch + 1) * 1000 + index % 1000);
            assembler.feed(piece.data(), c.piece, [&](const FrameAssembler::Frame& frame) { frames.push_back(frame); });
        }
        ASSERT_EQ(frames.size(), c.frames) << c.piece;
        EXPECT_EQ(assembler.pending(), c.left) << c.piece;
        int expected = 0;
        for (const auto& frame : frames)
            for (auto sample : frame) ASSERT_EQ(sample, c.channel * 1000 + expected++ % 1000) << c.piece;
    }
}

}  // namespace
}  // namespace veltrano
