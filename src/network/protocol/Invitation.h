#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Base64.h"
#include "protocol/RelayInvitation.h"

namespace veltrano {

// Everything a client needs to join a central.
struct Invitation {
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string key;  // standard base64 of the 32-byte pre-shared key
    std::optional<bool> passwordLogin;
    std::optional<RelayInvitation> relay;

    Invitation() = default;
    Invitation(std::string host, std::uint16_t port, std::string user, std::string key, std::optional<RelayInvitation> relay)
        : host(std::move(host)), port(port), user(std::move(user)), key(std::move(key)), relay(std::move(relay)) {}

    bool operator==(const Invitation&) const = default;
};

void to_json(nlohmann::json& j, const Invitation& invitation);
void from_json(const nlohmann::json& j, Invitation& invitation);

// Join links: "dedadururaze://join?i=" followed by the invitation's compact JSON in unpadded
// base64url.
namespace InvitationLink {

inline constexpr const char* scheme = "dedadururaze";

std::string url(const Invitation& invitation);

// The invitation JSON bytes carried by a join link; every malformed link throws
// NetworkFailure(invalidConfiguration). The bytes are not checked to be an invitation: decoding
// them is the caller's last check.
Bytes payload(std::string_view url);

// payload() decoded as an invitation; anything that is not one also throws invalidConfiguration.
Invitation invitation(std::string_view url);

}  // namespace InvitationLink

// Invitation files: the invitation JSON pretty-printed with sorted keys, replaced atomically and
// readable by the owner only (it holds the key). Reading throws NetworkFailure(invalidConfiguration)
// for content that is not an invitation and std::system_error when the file cannot be read.
void saveInvitation(const Invitation& invitation, const std::filesystem::path& path);
Invitation loadInvitation(const std::filesystem::path& path);

// One IPv4 address of an interface, as numeric text.
struct InterfaceAddress {
    std::string interface;
    std::string address;
};

// This machine's IPv4 address on a private network (10/8, 172.16/12, 192.168/16), preferring the
// interface "en0", or nothing. Used as the host of a new invitation when none was typed.
std::optional<std::string> localNetworkAddress();
// The choice itself, over interfaces in the order the system lists them (up, not loopback).
std::optional<std::string> chooseLocalNetworkAddress(const std::vector<InterfaceAddress>& candidates);

}  // namespace veltrano
