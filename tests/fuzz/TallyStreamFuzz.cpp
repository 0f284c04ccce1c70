// What a mixer sends is whatever it likes. The first input byte chooses how the rest is cut into
// receives; the same bytes then go through the vMix and TSL stream framings, as TSL frames that must
// read as written, and, whole, through the ATEM packet reader. Nothing may crash, no buffer may
// outgrow its bound, no map may name an input outside the protocol's range, and a TSL stream that
// fits the buffer lights the same inputs cut so as in one receive.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "studio/TallyParsing.h"

using namespace veltrano;
using namespace veltrano::TallyParsing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = std::size_t{data[0]} * 37 % vmixChunkSize + 1;
    const ByteView bytes(data + 1, size - 1);

    Bytes vmixBuffer;
    TslStream tslState;
    std::vector<TslInput> tslCut;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const auto chunk = bytes.subspan(at, std::min(piece, bytes.size() - at));
        for (const auto& map : vmixStream(vmixBuffer, chunk)) {
            if (map.empty() || map.size() > static_cast<std::size_t>(maximumInputs)) std::abort();
            if (map.begin()->first != 1 || map.rbegin()->first != static_cast<int>(map.size())) std::abort();
        }
        if (vmixBuffer.size() > vmixBufferLimit) std::abort();
        for (const auto& input : tslStream(tslState, chunk.subspan(0, std::min(chunk.size(), tslChunkSize)))) {
            if (input.input < 1 || input.input > 127) std::abort();
            tslCut.push_back(input);
        }
        if (tslState.buffer.size() > tslBufferLimit) std::abort();
    }
    // Below the bound nothing is thrown away, so only the bytes decide what lights.
    if (piece <= tslChunkSize && bytes.size() <= tslBufferLimit) {
        TslStream whole;
        const auto once = tslStream(whole, bytes);
        if (once != tslCut || whole.buffer != tslState.buffer || whole.spokeTsl5 != tslState.spokeTsl5) std::abort();
    }

    // The same bytes made into TSL 3.1 frames (a header byte from 0x80, a control byte with bit 7
    // clear, any label): in step, they read as they were written, however they are cut.
    Bytes frames(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / tslFrameSize * tslFrameSize));
    std::vector<TslInput> written;
    for (std::size_t at = 0; at < frames.size(); at += tslFrameSize) {
        frames[at] = static_cast<std::uint8_t>(0x80 | (frames[at] % 127));
        frames[at + 1] &= 0x7F;
        // The one frame a TSL 5.0 packet's start can look like: address 126, control exactly 0x02.
        if (frames[at] == 0xFE && frames[at + 1] == 0x02) frames[at + 1] = 0x03;
        written.push_back(*tsl(ByteView(frames).subspan(at, tslFrameSize)));
    }
    TslStream inStep;
    std::vector<TslInput> read;
    for (std::size_t at = 0; at < frames.size(); at += piece) {
        const auto more = tslStream(inStep, ByteView(frames).subspan(at, std::min(piece, frames.size() - at)));
        read.insert(read.end(), more.begin(), more.end());
    }
    if (read != written || !inStep.buffer.empty() || inStep.spokeTsl5) std::abort();

    if (auto packet = atemPacket(bytes)) {
        if (packet->length > bytes.size() || packet->payload.size() > bytes.size()) std::abort();
        for (const auto& map : atemTallies(packet->payload)) {
            if (map.size() > static_cast<std::size_t>(maximumInputs)) std::abort();
            if (!map.empty() && (map.begin()->first != 1 || map.rbegin()->first != static_cast<int>(map.size()))) std::abort();
        }
    }
    return 0;
}
