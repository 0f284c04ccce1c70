// Keys, salts and audio payloads arrive as base64 from the network: the strict decoder must never
// crash, and whatever it accepts must encode back to exactly the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto bytes = veltrano::base64Decode(text)) {
        if (veltrano::base64Encode(*bytes) != text) std::abort();
    }
    if (auto bytes = veltrano::base64UrlDecode(text)) {
        auto again = veltrano::base64UrlDecode(veltrano::base64UrlEncode(bytes->data(), bytes->size()));
        if (!again || *again != *bytes) std::abort();
    }
    return 0;
}
