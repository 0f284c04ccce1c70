#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace veltrano {

// What a participant needs to reach a central through the internet relay.
struct RelayInvitation {
    std::string url;                   // the relay address
    std::optional<bool> passwordLogin;  // only true is ever meaningful; absent and false read alike
    std::string token;                 // the join token; empty for a password login

    RelayInvitation() = default;
    // Stores false as absent, so that an invitation never carries "passwordLogin": false.
    RelayInvitation(std::string url, std::string token, bool passwordLogin = false)
        : url(std::move(url)), passwordLogin(passwordLogin ? std::optional<bool>(true) : std::nullopt), token(std::move(token)) {}

    bool operator==(const RelayInvitation&) const = default;
};

void to_json(nlohmann::json& j, const RelayInvitation& relay);
void from_json(const nlohmann::json& j, RelayInvitation& relay);

}  // namespace veltrano
