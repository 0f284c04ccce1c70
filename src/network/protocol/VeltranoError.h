#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veltrano {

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

// A failure of the platform's network layer (refused connection, TLS handshake, reset): the text
// is Qt's own.
class TransportFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The textual rendering of an error value used in "error" and "commandError" and in the central's
// log: the case name, or rejected("text") with the text escaped; any other error its own what().
// This is deliberately not the Portuguese description.
std::string renderError(const std::exception& error);
std::string renderError(std::exception_ptr error);

}  // namespace veltrano
