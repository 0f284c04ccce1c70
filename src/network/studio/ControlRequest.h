#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "studio/ControlRecords.h"

namespace veltrano {

// Limits of one control request.
constexpr std::size_t controlRequestLimit = 16384;  // bytes read: request line, headers and body
constexpr std::size_t controlBodyLimit = 8192;      // content-length
constexpr std::size_t controlReadSize = 4096;       // one receive

// What the bytes of one connection read so far amount to.
struct ControlRequest {
    enum class Kind {
        incomplete,  // read on
        drop,        // close without an answer: the peer stopped early, or the header block is not UTF-8
        refused,     // answer `code` with an empty body; never reaches the handler
        command,     // hand `command` to the handler
    };
    Kind kind = Kind::incomplete;
    int code = 0;
    ControlCommand command;
};

// Reads the request in `buffer`, the bytes received so far; `peerDone` when the peer has finished
// sending. Checks run in a fixed order so that every client sees the same code for the same bytes:
// size (413), a repeated header name (400), the bearer token (401), an "origin" header (401), a
// "transfer-encoding" header (400), "content-length" (400), the request line (400), and, once the
// body is complete, method and path (404) and the command body (400). The token is compared in
// constant time.
ControlRequest readControlRequest(std::string_view buffer, bool peerDone, std::string_view token);

// Equal texts, in a time that depends on their lengths only.
bool equalInConstantTime(std::string_view a, std::string_view b);

}  // namespace veltrano
