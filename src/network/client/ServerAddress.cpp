/*
 * Turns a typed host and port into a ServerAddress, or throws NetworkFailure with the text for the
 * field at fault. The port is parsed first; the host is then tried as an IP literal and, failing
 * that, as a DNS name. All checks look at the spelling alone: no name is resolved and nothing is
 * contacted.
 */
#include "client/ServerAddress.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string_view>

#include "protocol/TextRules.h"
#include "protocol/VeltranoError.h"

namespace veltrano {

namespace {

constexpr const char* portText = "Informe uma porta entre 1 e 65535.";
constexpr const char* hostText = "Use um IP ou nome de servidor, sem http://, caminho ou porta no endereço.";
constexpr std::size_t longestName = 253;  // bytes, DNS limit without the final dot
constexpr std::size_t longestLabel = 63;

std::uint16_t parsePort(std::string_view text) {
    // One leading plus is accepted: "+80" gives 80, while "+" and "++80" are refused.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) throw NetworkFailure(VeltranoError::rejected, portText);
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') throw NetworkFailure(VeltranoError::rejected, portText);
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // Checked at each digit, so value never exceeds 655359 and cannot overflow however long
        // the text is.
        if (value > 65535) throw NetworkFailure(VeltranoError::rejected, portText);
    }
    if (value == 0) throw NetworkFailure(VeltranoError::rejected, portText);
    return static_cast<std::uint16_t>(value);
}

bool isAddressLiteral(const std::string& host) {
    // inet_pton reads up to the first NUL: "10.0.0.1\0x" must not pass as the address before it.
    if (host.find('\0') != std::string::npos) return false;
    // Sized for IPv6, the larger of the two results; the parsed bytes are discarded.
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

bool isLabelCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool isDnsName(std::string_view name) {
    if (name.empty() || name.size() > longestName) return false;
    // Digits and dots only would be a malformed IPv4 address, never a name. Other characters with a
    // numeric value fall out below, as labels admit ASCII only.
    if (std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) return false;
    std::size_t start = 0;
    // "a.b" checks "a", then "b"; "a..b" or a final dot yields an empty label and is refused.
    for (;;) {
        std::size_t end = name.find('.', start);
        std::string_view label = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (label.empty() || label.size() > longestLabel || label.front() == '-' || label.back() == '-') return false;
        if (!std::all_of(label.begin(), label.end(), isLabelCharacter)) return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

}  // namespace

ServerAddress::ServerAddress(const std::string& hostText_, const std::string& portText_) {
    std::string cleaned = trimmed(hostText_);
    // inet_pton takes no brackets, so "[::1]" must become "::1" first.
    if (cleaned.size() >= 2 && cleaned.front() == '[' && cleaned.back() == ']') cleaned = cleaned.substr(1, cleaned.size() - 2);

    port = parsePort(trimmed(portText_));

    if (isAddressLiteral(cleaned)) {
        host = cleaned;
        return;
    }
    if (!cleaned.empty() && cleaned.back() == '.') cleaned.pop_back();
    if (!isDnsName(cleaned)) throw NetworkFailure(VeltranoError::rejected, hostText);
    host = cleaned;
}

}  // namespace veltrano
