#pragma once

#include <string>
#include <vector>

namespace veltrano {

// One IPv4 address of this computer, as the network page lists it for local invitations.
struct NetworkAddress {
    std::string interface;  // the interface name as the system reports it (eth0, wlp2s0, tun0)
    std::string host;       // dotted numeric IPv4

    // "interface:host", the identity of a row and the key the list is sorted by.
    std::string id() const { return interface + ":" + host; }

    // "VPN / rede virtual" for tunnel interfaces (tun, tap, wg, ppp, ipsec, vti, tailscale, zt),
    // "Rede deste computador" otherwise.
    static std::string kind(const std::string& interface);

    // One entry of the system's interface list, before it is picked and sorted.
    struct Entry {
        std::string interface;
        unsigned flags = 0;  // IFF_* bits
        bool ipv4 = false;   // the entry has an address of family AF_INET
        bool converted = false;  // the address could be written as text
        std::string host;
    };

    // The usable addresses among `entries` in the system's order: IPv4, up, not loopback, not
    // link-local (169.254.x.x); sorted by id as plain text, ties kept in the system's order.
    static std::vector<NetworkAddress> pick(const std::vector<Entry>& entries);
    // This computer's usable IPv4 addresses; empty when the list cannot be read. Never fails.
    static std::vector<NetworkAddress> current();

    bool operator==(const NetworkAddress&) const = default;
};

}  // namespace veltrano
