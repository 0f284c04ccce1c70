// Every message arrives from the network: decoding must never crash, and whatever it accepts must
// be writable again and read back as the same message.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/Message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view json(reinterpret_cast<const char*>(data), size);
    veltrano::Message message;
    try {
        message = veltrano::decodeMessage(json);
    } catch (const veltrano::MessageCodingError&) {
        return 0;
    }
    std::string again = veltrano::encodeMessage(message);  // an accepted message always has a JSON form
    if (veltrano::decodeMessage(again) != message) std::abort();
    return 0;
}
