// A control request comes from any program on the computer (or the network, when allowed): the
// reader must never crash, must answer only with the codes it knows, and a command it accepts must
// survive its own encoding unchanged. The server reads a request in the pieces the network hands
// it, so the same bytes are also fed to one ControlRequestReader in pieces the input chooses: after
// every piece it must say what the whole-buffer reader says of the bytes read so far.
//
// The input: one byte of flags (the lowest: the peer has finished sending once everything is
// read), one byte whose low four bits count the cuts, one byte per cut (how many bytes the piece
// before it has, 0 for an empty read), then the request's bytes; what the cuts leave is the last
// piece.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "studio/ControlRequest.h"

namespace {

constexpr std::string_view token = "k3J9x-2QpL7mZ0vR8tYw4NcB6hF1sD5g";

using veltrano::ControlRequest;
using Kind = ControlRequest::Kind;

bool same(const ControlRequest& a, const ControlRequest& b) {
    return a.kind == b.kind && a.code == b.code && (a.kind != Kind::command || a.command == b.command);
}

void checkWhole(std::string_view bytes, bool peerDone) {
    const auto request = veltrano::readControlRequest(bytes, peerDone, token);
    if (bytes.size() > veltrano::controlRequestLimit && (request.kind != Kind::refused || request.code != 413)) std::abort();
    if (request.kind == Kind::refused && request.code != 400 && request.code != 401 && request.code != 404 &&
        request.code != 413)
        std::abort();
    if (peerDone && request.kind == Kind::incomplete) std::abort();
    if (request.kind == Kind::command &&
        veltrano::decodeControlCommand(veltrano::encode(request.command)) != request.command)
        std::abort();
}

// As the server reads: piece after piece until the reader comes to a verdict, then, when the peer
// has finished, an empty read that says so.
void checkInPieces(std::string_view cuts, std::string_view bytes, bool peerDone) {
    veltrano::ControlRequestReader reader(token);
    std::size_t read = 0;
    auto step = [&](std::size_t length, bool done) {
        const std::string_view piece = bytes.substr(read, length);
        read += piece.size();
        const ControlRequest verdict = reader.read(piece, done);
        if (!same(verdict, veltrano::readControlRequest(bytes.substr(0, read), done, token))) std::abort();
        return verdict.kind != Kind::incomplete;
    };
    for (const char cut : cuts) {
        if (step(static_cast<unsigned char>(cut), false)) return;
    }
    if (step(bytes.size() - read, false)) return;
    if (peerDone) step(0, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const bool peerDone = (data[0] & 1) != 0;
    const std::size_t cutCount = std::min<std::size_t>(data[1] & 0x0f, size - 2);
    const std::string_view cuts(reinterpret_cast<const char*>(data + 2), cutCount);
    const std::string_view bytes(reinterpret_cast<const char*>(data + 2 + cutCount), size - 2 - cutCount);
    checkWhole(bytes, peerDone);
    checkInPieces(cuts, bytes, peerDone);
    return 0;
}
