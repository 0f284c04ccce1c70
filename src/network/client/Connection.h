#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "protocol/Invitation.h"
#include "protocol/Message.h"
#include "protocol/VeltranoError.h"
#include "protocol/Wire.h"
#include "relay/RelaySocket.h"

namespace veltrano {

// How a client gets from an invitation to a logged-in session:
//   connectTransport (or connect) -> login -> the caller's own receive loop on the same Wire.
// startSession does all three steps the way the application joins: with the welcome timer and the
// protocol check.
//
// Threads: connect returns at once (the handshakes run on the Wire's thread). Everything else here
// blocks its caller until the central answers, fails or a timer fires: call it from a worker
// thread, never from the main thread nor from a Wire's own thread. A stop request on the given
// token closes the Wire from the requesting thread, which ends the pending exchange at once.

// The central must have answered the login within this time, handshakes included.
inline constexpr auto welcomeTimeout = std::chrono::seconds(15);

// Protocol 3 introduced the welcome profile a client relies on; older centrals are refused.
inline constexpr std::int64_t oldestCentralProtocol = 3;

inline constexpr const char* loginRefusedText = "Acesso recusado.";
inline constexpr const char* outdatedCentralText = "Atualize o aplicativo da central para a versão 0.3 antes de conectar.";

// The pre-shared-key identity of an invitation: the user name, or for a password login the
// password-login prefix followed by the user name.
std::string clientIdentity(const Invitation& invitation);

// A started client Wire to the invitation's host and port, returned before any handshake. Throws
// NetworkFailure(invalidConfiguration) for an empty host, port 0 or a key that is not base64 of 32
// bytes; nothing is opened then. A refused handshake (wrong key or identity) ends the Wire, runs
// `onClose`, and fails the caller's send or receive.
std::shared_ptr<Wire> connect(const Invitation& invitation, Wire::OnClose onClose = {});

// The transport a session uses: a direct connection, or, for an invitation that names a relay, a
// connection to the relay's loopback tunnel (RelayClientTunnel), which lives as long as the Wire.
// The tunnel's failures (a short join token, a refused relay address, no "ready" from the relay
// within `relayReady`) are passed on and nothing is left open; a stop request while the relay is
// awaited ends the wait.
std::shared_ptr<Wire> connectTransport(const Invitation& invitation, std::stop_token stop = {},
                                       std::chrono::milliseconds relayReady = firstFrameTimeout);

// The central answered a login with something else than a welcome: a refusal, whose text is the
// central's answer in the operator's words.
class LoginRefusal : public NetworkFailure {
public:
    explicit LoginRefusal(std::string text) : NetworkFailure(VeltranoError::rejected, std::move(text)) {}
};

// The login exchange: sends "login" (user, key, the invitation's password-login flag, protocol
// version 7, the decodable codecs when `offerOpus` and Opus works here) and returns the central's
// "welcome". Any other answer throws LoginRefusal with the answer's error text (a rendering such as
// rejected("…") or a case name read as the operator's sentence, describeRendering), or
// loginRefusedText without one. No time limit of its own, and it never closes the Wire: on failure
// the caller does.
Message login(const Invitation& invitation, Wire& wire, bool offerOpus);

// The protocol version a welcome announces; throws NetworkFailure(rejected, outdatedCentralText)
// when it announces none or one older than oldestCentralProtocol.
std::int64_t centralProtocol(const Message& welcome);

struct SessionStart {
    std::shared_ptr<Wire> wire;  // open, nothing read past the welcome
    Message welcome;
    std::int64_t protocolVersion = 0;
};

// How long a start waits for the relay's "ready" (an invitation through a relay) and for the
// welcome. The application always uses these; a check that a stop, not a timer, ended an attempt
// stretches them so that no slowness of the machine can make the timer come first.
struct StartLimits {
    std::chrono::milliseconds relayReady = firstFrameTimeout;
    std::chrono::milliseconds welcome = welcomeTimeout;
};

// connectTransport, then login under a watchdog (limits.welcome) that closes the Wire, then the
// protocol check. On every failure the Wire is closed before the error is passed on, so nothing is
// left open; a timeout shows as the Wire's closing error (disconnected).
SessionStart startSession(const Invitation& invitation, bool offerOpus, std::stop_token stop = {},
                          StartLimits limits = {});

}  // namespace veltrano
