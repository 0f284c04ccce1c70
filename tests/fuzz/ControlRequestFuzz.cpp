// A control request comes from any program on the computer (or the network, when allowed): the
// reader must never crash, must answer only with the codes it knows, and a command it accepts must
// survive its own encoding unchanged. The first byte says whether the peer has finished sending.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "studio/ControlRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool peerDone = (data[0] & 1) != 0;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto request = veltrano::readControlRequest(bytes, peerDone, "k3J9x-2QpL7mZ0vR8tYw4NcB6hF1sD5g");
    using Kind = veltrano::ControlRequest::Kind;
    if (bytes.size() > veltrano::controlRequestLimit && (request.kind != Kind::refused || request.code != 413)) std::abort();
    if (request.kind == Kind::refused && request.code != 400 && request.code != 401 && request.code != 404 &&
        request.code != 413)
        std::abort();
    if (peerDone && request.kind == Kind::incomplete) std::abort();
    if (request.kind == Kind::command &&
        veltrano::decodeControlCommand(veltrano::encode(request.command)) != request.command)
        std::abort();
    return 0;
}
