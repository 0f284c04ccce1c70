#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/Router.h"
#include "protocol/ChannelSet.h"
#include "protocol/Tally.h"

namespace veltrano {

// One user of the central. The optional fields keep "absent" apart from false, empty or 0, so that
// a file read and written again keeps its shape.
struct Account {
    std::string id;   // user name: the login and the routing id
    std::string key;  // standard base64 of the 32-byte pre-shared key
    std::map<std::string, Membership> groups;  // channel -> rights; absent means none
    std::vector<std::string> directTargets;
    bool receiveDirect = false;
    bool enabled = false;
    std::optional<bool> admin;               // priority, calls anyone, talks on every channel
    std::optional<std::string> passwordKey;  // base64 of the 32-byte key derived from the password
    std::optional<std::string> displayName;
    std::optional<bool> lockChannels;
    std::optional<bool> lockSettings;
    std::optional<int> tallyInput;  // mixer input 1...512 whose tally this user receives
    std::optional<bool> talentTally;

    // A new account for a typed name, with a fresh key, accepting direct calls.
    static Account named(const std::string& id);

    std::string shownName() const;
    // The routing view. The central builds it from the effective accounts, so administrators
    // arrive here already widened.
    User user() const;
};

// Everything a central needs to run; stored on disk and handed to the central to start or to
// reconfigure. A channel is called a group in field names.
struct CentralConfiguration {
    static constexpr std::uint16_t defaultPort = 49640;
    // Limits validate() enforces; the configuration editor refuses a name that would break one.
    static constexpr std::size_t mostAccounts = 256;
    static constexpr std::size_t mostChannels = 128;
    static constexpr std::size_t longestChannelName = 128;  // bytes
    static constexpr std::size_t longestAbbreviation = 8;   // characters
    static constexpr std::size_t mostChannelSets = 64;
    static constexpr std::size_t longestChannelSetName = 64;  // bytes
    static constexpr std::size_t longestId = 128;             // bytes

    std::uint16_t port = defaultPort;
    std::vector<Account> accounts;
    std::optional<std::string> name;
    std::optional<std::string> passwordSalt;  // base64 of 32 random bytes, for password login
    std::optional<std::vector<std::string>> groupNames;
    std::optional<std::map<std::string, std::string>> abbreviations;
    std::optional<std::vector<ChannelSet>> channelSets;
    std::optional<TallySettings> tally;

    // A new central: default port, no accounts (so not yet valid), an empty name, a fresh salt.
    static CentralConfiguration empty();
    // A small demonstration setup with fresh keys.
    static CentralConfiguration sample();

    // Throws NetworkFailure(invalidConfiguration) at the first limit broken; never says which.
    void validate() const;

    // The accounts as the central serves them: administrators get talk on every channel and every
    // other enabled account as direct target.
    std::vector<Account> effectiveAccounts() const;
    // Every channel name, declared or only named by a membership, sorted, without repeats.
    std::vector<std::string> allGroups() const;
};

// Whether `id` could be an account's id as far as its text goes (the prefixes kept for password
// logins and bridges aside): not blank, at most `longestId` bytes of UTF-8 without NUL. So no
// central that validates could ever hand out an invitation for any other user name.
bool isAccountIdText(const std::string& id);

// Standard base64 of 32 fresh bytes from the system's secure random source; a failing source
// stops the process rather than hand out a guessable key.
std::string randomKey();

void to_json(nlohmann::json& j, const Account& account);
void from_json(const nlohmann::json& j, Account& account);
void to_json(nlohmann::json& j, const CentralConfiguration& configuration);
void from_json(const nlohmann::json& j, CentralConfiguration& configuration);

// Configuration files: pretty-printed JSON with sorted keys, replaced atomically and readable by
// the owner only. Reading throws NetworkFailure(invalidConfiguration) for content that is not a
// configuration, std::system_error when the file cannot be read; it does not validate.
void saveConfiguration(const CentralConfiguration& configuration, const std::filesystem::path& path);
CentralConfiguration loadConfiguration(const std::filesystem::path& path);

}  // namespace veltrano
