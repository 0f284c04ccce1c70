#pragma once

#include <cstddef>
#include <optional>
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

// Reads one request as its bytes arrive. Checks run in a fixed order so that every client sees the
// same code for the same bytes: size (413), a repeated header name (400), the bearer token (401), an
// "origin" header (401), a "transfer-encoding" header (400), "content-length" (400), the request
// line (400), and, once the body is complete, method and path (404) and the command body (400). The
// token is compared in constant time.
//
// Each byte is looked at once on its way to the end of the head, and the head is judged once: a
// client that dribbles its request costs no more than one that sends it whole.
class ControlRequestReader {
public:
    // `token` must outlive the reader.
    explicit ControlRequestReader(std::string_view token) : token_(token) {}

    // Adds `chunk` (possibly empty) to what was read; `peerDone` when the peer has finished sending.
    ControlRequest read(std::string_view chunk, bool peerDone);

    // The blank line that ends the head has arrived.
    bool headComplete() const { return headEnd_.has_value(); }

private:
    ControlRequest judgeHead();
    ControlRequest judgeBody(bool peerDone);

    std::string_view token_;
    std::string buffer_;
    std::size_t searched_ = 0;  // where the search for the blank line goes on
    std::optional<std::size_t> headEnd_;
    std::optional<ControlRequest> headVerdict_;  // a refusal or drop decided by the head alone
    std::size_t bodyLength_ = 0;
    std::string method_, path_;
};

// The whole of `buffer` read at once (see ControlRequestReader).
ControlRequest readControlRequest(std::string_view buffer, bool peerDone, std::string_view token);

// Equal texts, in a time that depends on their lengths only.
bool equalInConstantTime(std::string_view a, std::string_view b);

}  // namespace veltrano
