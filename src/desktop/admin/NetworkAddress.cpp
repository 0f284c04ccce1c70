/*
 * Lists this computer's usable IPv4 addresses and labels the interface each one belongs to.
 * current() copies the system's interface list into plain entries, and pick() filters and sorts
 * those without touching the system, so its rules can be run on made-up entries. kind() judges an
 * interface by its name alone.
 */
#include "admin/NetworkAddress.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <QString>

#include <algorithm>
#include <array>

namespace veltrano {

namespace {

// Masked together, one comparison with IFF_UP demands up and not loopback: a down interface lacks
// the first bit, a running loopback has both, and either fails.
constexpr unsigned upAndLoopback = IFF_UP | IFF_LOOPBACK;
constexpr std::size_t hostBufferSize = 1025;  // the system's longest host name and its zero

// Tunnels of the VPN and overlay software of this platform, by the names they give their interfaces.
constexpr std::array<const char*, 8> tunnelPrefixes = {"tun", "tap", "wg", "ppp", "ipsec", "vti", "tailscale", "zt"};

// Invalid UTF-8 replaced, as the row shows it.
std::string utf8(const char* text) { return QString::fromUtf8(text).toStdString(); }

}  // namespace

std::string NetworkAddress::kind(const std::string& interface) {
    for (const char* prefix : tunnelPrefixes) {
        if (interface.starts_with(prefix)) return "VPN / rede virtual";
    }
    return "Rede deste computador";
}

std::vector<NetworkAddress> NetworkAddress::pick(const std::vector<Entry>& entries) {
    std::vector<NetworkAddress> picked;
    for (const Entry& entry : entries) {
        if (!entry.ipv4 || (entry.flags & upAndLoopback) != IFF_UP || !entry.converted) continue;
        if (entry.host.starts_with("169.254.")) continue;
        picked.push_back({entry.interface, entry.host});
    }
    std::stable_sort(picked.begin(), picked.end(),
                     [](const NetworkAddress& left, const NetworkAddress& right) { return left.id() < right.id(); });
    return picked;
}

std::vector<NetworkAddress> NetworkAddress::current() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0 || !list) return {};
    std::vector<Entry> entries;
    for (const ifaddrs* item = list; item; item = item->ifa_next) {
        Entry entry;
        entry.interface = item->ifa_name ? utf8(item->ifa_name) : std::string();
        entry.flags = item->ifa_flags;
        // ifa_addr can be null for an interface without an address, so it is tested before the
        // family is read.
        entry.ipv4 = item->ifa_addr && item->ifa_addr->sa_family == AF_INET;
        if (entry.ipv4) {
            std::array<char, hostBufferSize> host{};
            // NI_NUMERICHOST writes the digits without a name lookup, so no DNS query can stall
            // the caller.
            entry.converted = ::getnameinfo(item->ifa_addr, sizeof(sockaddr_in), host.data(), host.size(), nullptr, 0,
                                            NI_NUMERICHOST) == 0;
            if (entry.converted) entry.host = utf8(host.data());
        }
        entries.push_back(std::move(entry));
    }
    ::freeifaddrs(list);
    return pick(entries);
}

}  // namespace veltrano
