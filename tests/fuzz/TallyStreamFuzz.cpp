// What a mixer sends is whatever it likes. The first input byte chooses how the rest is cut into
// receives; the same bytes then go through the vMix and TSL stream framings and, whole, through
// the ATEM packet reader. Nothing may crash, no buffer may outgrow its bound, and no map may name
// an input outside the protocol's range.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "studio/TallyParsing.h"

using namespace veltrano;
using namespace veltrano::TallyParsing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = std::size_t{data[0]} * 37 % vmixChunkSize + 1;
    const ByteView bytes(data + 1, size - 1);

    Bytes vmixBuffer;
    Bytes tslBuffer;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const auto chunk = bytes.subspan(at, std::min(piece, bytes.size() - at));
        for (const auto& map : vmixStream(vmixBuffer, chunk)) {
            if (map.empty() || map.size() > static_cast<std::size_t>(maximumInputs)) std::abort();
            if (map.begin()->first != 1 || map.rbegin()->first != static_cast<int>(map.size())) std::abort();
        }
        if (vmixBuffer.size() > vmixBufferLimit) std::abort();
        for (const auto& input : tslStream(tslBuffer, chunk.subspan(0, std::min(chunk.size(), tslChunkSize)))) {
            if (input.input < 1 || input.input > 127) std::abort();
        }
        if (tslBuffer.size() > tslBufferLimit) std::abort();
    }

    if (auto packet = atemPacket(bytes)) {
        if (packet->length > bytes.size() || packet->payload.size() > bytes.size()) std::abort();
        for (const auto& map : atemTallies(packet->payload)) {
            if (map.size() > static_cast<std::size_t>(maximumInputs)) std::abort();
            if (!map.empty() && (map.begin()->first != 1 || map.rbegin()->first != static_cast<int>(map.size()))) std::abort();
        }
    }
    return 0;
}
