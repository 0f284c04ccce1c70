/*
 * Runs one probe exchange over a fresh transport and turns the answer into a result or a
 * NetworkFailure. The address is validated first and the wire opened next; a stop callback and a
 * watchdog then guard the send and the blocking receive by closing the wire under them. Both
 * guards are gone before the reply is judged.
 */
#include "client/ConnectionCheck.h"

#include "client/Connection.h"
#include "client/ServerAddress.h"
#include "protocol/VeltranoError.h"
#include "protocol/Watchdog.h"

namespace veltrano {

ConnectionCheck checkConnection(const Invitation& invitation, std::stop_token stop, std::chrono::milliseconds limit) {
    const ServerAddress address(invitation.host, std::to_string(invitation.port));
    Invitation cleaned = invitation;
    cleaned.host = address.host;

    const auto started = std::chrono::steady_clock::now();
    auto wire = connectTransport(cleaned, stop);
    try {
        Message reply;
        std::chrono::steady_clock::duration elapsed{};
        {
            // Destroyed before the wire leaves this scope: neither can outlive its use of it.
            std::stop_callback onStop(stop, [&wire] { wire->close(); });
            Watchdog watchdog(limit, [&wire] { wire->close(); });

            Message probe("probe");
            probe.user = cleaned.user;
            probe.key = cleaned.key;
            probe.passwordLogin = cleaned.passwordLogin;
            wire->send(probe);
            reply = wire->receive();
            // Measured inside the scope, so tearing down the two guards and closing the wire are
            // not counted.
            elapsed = std::chrono::steady_clock::now() - started;
        }
        wire->close();

        if (reply.type != "probeResult") {
            throw NetworkFailure(VeltranoError::rejected,
                                 reply.error ? describeRendering(*reply.error) : std::string(outdatedForCheckText));
        }
        return ConnectionCheck{reply.serverName.value_or(defaultServerName),
                               std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(),
                               reply.protocolVersion.value_or(unannouncedProtocol)};
    } catch (...) {
        // A reply of another type arrives here with the wire already closed, so close() runs twice
        // on that path.
        wire->close();
        throw;
    }
}

}  // namespace veltrano
