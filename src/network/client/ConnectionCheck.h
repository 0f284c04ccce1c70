#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>

#include "protocol/Invitation.h"

namespace veltrano {

// The result of a connection test: the central authenticated the user without a session.
struct ConnectionCheck {
    std::string serverName;
    std::int64_t elapsedMilliseconds = 0;  // from the start of the test to the arrival of the answer
    std::int64_t protocolVersion = 0;      // as the central announced it

    bool operator==(const ConnectionCheck&) const = default;
};

// The central must have answered the probe within this time, transport and handshakes included.
inline constexpr auto probeTimeout = std::chrono::seconds(15);

inline constexpr const char* outdatedForCheckText = "Atualize a central para usar o teste de conexão.";
inline constexpr const char* defaultServerName = "TOLV VELTRANO";
// What a central that does not say is assumed to speak.
inline constexpr std::int64_t unannouncedProtocol = 1;

// Tests an invitation end to end without joining: validates the address (ServerAddress's refusal is
// passed on), opens the same transport a session would use, sends "probe" and waits for
// "probeResult". Another answer throws NetworkFailure(rejected) with its error text or
// outdatedForCheckText; after `limit` (the application's is always probeTimeout; a check that a stop
// ended the test stretches it), or on a stop request, the Wire is closed and the pending exchange
// fails with that. The Wire is closed on every way out.
//
// Blocks its caller: call it from a worker thread, never from the main thread nor a Wire's thread.
ConnectionCheck checkConnection(const Invitation& invitation, std::stop_token stop = {},
                                std::chrono::milliseconds limit = probeTimeout);

}  // namespace veltrano
