// A login-info record is read from whatever answers on a central's port + 2: the reader must never
// crash, and whatever it accepts must survive its own encoding unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/LoginInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto info = veltrano::PasswordLogin::decode(bytes)) {
        if (veltrano::PasswordLogin::decode(veltrano::PasswordLogin::encode(*info)) != info) std::abort();
    }
    return 0;
}
