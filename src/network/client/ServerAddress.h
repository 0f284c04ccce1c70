#pragma once

#include <cstdint>
#include <string>

namespace veltrano {

// A central's address as a user typed it, cleaned, so that no connection is ever attempted with a
// URL, a path or a port pasted into the host field.
struct ServerAddress {
    std::string host;  // IPv4 or IPv6 literal, or a DNS name without a final dot
    std::uint16_t port = 0;

    // Throws NetworkFailure(rejected) with a Portuguese text; the port is judged before the host.
    ServerAddress(const std::string& host, const std::string& port);

    bool operator==(const ServerAddress&) const = default;
};

}  // namespace veltrano
