#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veltrano {

enum class RoutingError;

// The network module's failures. `rejected` carries a text given where it is raised.
enum class VeltranoError { rejected, invalidConfiguration, disconnected, malformedMessage, congested };

// The case name as written in code: what the wire and the central's log carry.
std::string_view caseName(VeltranoError error);

// Thrown for a VeltranoError. what() is the Portuguese description shown to the user.
class NetworkFailure : public std::runtime_error {
public:
    explicit NetworkFailure(VeltranoError error, std::string text = {});

    VeltranoError error;
    std::string text;  // only meaningful for `rejected`

    // "Conexão encerrada." and the like; for `rejected` the carried text itself.
    std::string description() const { return what(); }
};

// A failure of the platform's network layer (refused connection, TLS handshake, reset). what() is
// what happened, in Portuguese, for the operator; `detail` is the library's own text, which only
// the central's log rendering and the diagnostic log carry.
class TransportFailure : public std::runtime_error {
public:
    enum class Reason {
        refused,      // nothing accepts connections at that address and port
        notFound,     // the name does not resolve
        unreachable,  // no route to the address
        timedOut,     // no answer while connecting
        keyMismatch,  // the encrypted handshake failed: the two ends do not hold the same key
        lost,         // an established connection broke
        portInUse,    // a listener's port is taken
        noAccess,     // a listener's port is not ours to take
        other,
    };
    TransportFailure(Reason reason, std::string detail);

    Reason reason;
    std::string detail;
};

// The Portuguese sentence of a transport failure's reason.
std::string describe(TransportFailure::Reason reason);

// The library's own words behind a failure, for the diagnostic log: a transport failure's detail;
// nothing for the failures whose text is already our own.
std::string libraryDetail(std::exception_ptr error);

// The textual rendering of an error value used in "error" and "commandError" and in the central's
// log: the case name, or rejected("text") with the text escaped; any other error its own what().
// This is deliberately not the Portuguese description.
std::string renderError(const std::exception& error);
std::string renderError(std::exception_ptr error);

// What the operator reads for an error as the wire renders it (a central's "error" or
// "commandError"): the refusal's own text for rejected("…"), a Portuguese sentence for each case
// name of the network and routing errors, and any other text as it came (an older central's own
// Portuguese).
std::string describeRendering(const std::string& rendering);
// The Portuguese sentence of a routing refusal, as the operator reads it.
std::string describe(RoutingError error);
// The Portuguese sentence of a case name of the network or routing errors; nothing for another text.
std::optional<std::string> caseSentence(std::string_view name);

}  // namespace veltrano
