#include "client/Connection.h"

#include <atomic>
#include <optional>

#include "protocol/AudioPackets.h"
#include "client/PasswordLogin.h"
#include "protocol/Transport.h"
#include "protocol/VeltranoError.h"
#include "protocol/Watchdog.h"
#include "relay/RelayClientTunnel.h"

namespace veltrano {

namespace {

// Through the relay: the loopback tunnel, then the ordinary connection to 127.0.0.1 on the tunnel's
// port. The Wire's close callback stops the tunnel, so the tunnel lives exactly as long as the
// connection; a stop request while the relay has not answered stops it too.
std::shared_ptr<Wire> connectThroughRelay(const Invitation& invitation, std::stop_token stop,
                                          std::chrono::milliseconds relayReady) {
    auto tunnel = std::make_shared<RelayClientTunnel>(*invitation.relay, relayReady);
    std::uint16_t port = 0;
    {
        std::stop_callback onStop(stop, [tunnel] { tunnel->stop(); });
        try {
            port = tunnel->open();
        } catch (...) {
            tunnel->stop();
            throw;
        }
    }
    Invitation local = invitation;
    local.host = "127.0.0.1";
    local.port = port;
    local.relay.reset();
    try {
        return connect(local, [tunnel] { tunnel->stop(); });
    } catch (...) {
        tunnel->stop();
        throw;
    }
}

}  // namespace

std::string clientIdentity(const Invitation& invitation) {
    if (invitation.passwordLogin.value_or(false)) return std::string(PasswordLogin::identityPrefix) + invitation.user;
    return invitation.user;
}

std::shared_ptr<Wire> connect(const Invitation& invitation, Wire::OnClose onClose) {
    if (invitation.host.empty() || invitation.port == 0) throw NetworkFailure(VeltranoError::invalidConfiguration);
    auto keys = std::make_shared<const TransportParameters>(parameters({{clientIdentity(invitation), invitation.key}}));
    auto wire = Wire::toCentral(invitation.host, invitation.port, std::move(keys), std::move(onClose));
    wire->start();
    return wire;
}

std::shared_ptr<Wire> connectTransport(const Invitation& invitation, std::stop_token stop,
                                       std::chrono::milliseconds relayReady) {
    if (invitation.relay) return connectThroughRelay(invitation, std::move(stop), relayReady);
    return connect(invitation);
}

Message login(const Invitation& invitation, Wire& wire, bool offerOpus) {
    Message request("login");
    request.user = invitation.user;
    request.key = invitation.key;
    request.passwordLogin = invitation.passwordLogin;
    request.protocolVersion = currentProtocolVersion;
    if (offerOpus) {
        auto codecs = supportedCodecs(opusCoding());
        if (!codecs.empty()) request.codecs = std::move(codecs);
    }
    wire.send(request);

    Message reply = wire.receive();
    if (reply.type == "welcome") return reply;
    throw LoginRefusal(reply.error ? describeRendering(*reply.error) : std::string(loginRefusedText));
}

std::int64_t centralProtocol(const Message& welcome) {
    if (!welcome.protocolVersion || *welcome.protocolVersion < oldestCentralProtocol) {
        throw NetworkFailure(VeltranoError::rejected, outdatedCentralText);
    }
    return *welcome.protocolVersion;
}

SessionStart startSession(const Invitation& invitation, bool offerOpus, std::stop_token stop, StartLimits limits) {
    auto wire = connectTransport(invitation, stop, limits.relayReady);
    try {
        std::optional<Message> welcome;
        std::atomic<bool> closedHere = false;
        {
            // Destroyed before the wire leaves this scope: neither the watchdog nor the stop
            // callback can outlive their use of it.
            auto closeWire = [&wire, &closedHere] {
                closedHere = true;
                wire->close();
            };
            std::stop_callback onStop(stop, closeWire);
            Watchdog watchdog(limits.welcome, closeWire);
            welcome = login(invitation, *wire, offerOpus);
        }
        // The timer or a stop may have closed the Wire just after the welcome arrived: a session on
        // a closed Wire is no session.
        if (closedHere) throw NetworkFailure(VeltranoError::disconnected);
        const auto version = centralProtocol(*welcome);
        return SessionStart{std::move(wire), std::move(*welcome), version};
    } catch (...) {
        wire->close();
        throw;
    }
}

}  // namespace veltrano
