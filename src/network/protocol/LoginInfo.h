#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The record of password login that the client, the central and the relay host all read or serve.
namespace veltrano::PasswordLogin {

// A password login's pre-shared-key identity is this prefix followed by the user name, so the
// central can tell it from an invitation key of the same user.
inline constexpr std::string_view identityPrefix = "__apjf_xjavrxuy__";

// What a central offering password login publishes on its login-info service.
struct Info {
    std::string name;         // the central's name, as advertised on the local network
    std::string salt;         // the configuration's password salt, base64 of 32 bytes
    std::uint16_t port = 0;   // the central's connection port, not the login-info port

    bool operator==(const Info&) const = default;
};

nlohmann::ordered_json toJson(const Info& info);
// The three keys are required and typed; other keys are ignored. Throws
// NetworkFailure(malformedMessage) for anything else.
Info fromJson(const nlohmann::json& json);
std::string encode(const Info& info);
// Nothing when the bytes are not one complete record.
std::optional<Info> decode(std::string_view bytes);

}  // namespace veltrano::PasswordLogin
