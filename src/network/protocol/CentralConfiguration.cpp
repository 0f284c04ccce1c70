/*
 * Builds, checks, loads and saves the central's configuration, and derives from it the rights that
 * accounts have in use. Loading and saving only convert between the structures and JSON; neither
 * calls validate(), so its rules hold only once a caller has run it. Stored accounts keep just
 * what was entered: effectiveAccounts() returns copies with the administrators' wider rights, and
 * Account::user() turns one account into a User. A broken rule or malformed JSON is reported as
 * invalidConfiguration, while trouble reading or writing the file stays a std::system_error.
 */
#include "protocol/CentralConfiguration.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>

#include "protocol/AtomicFile.h"
#include "protocol/Base64.h"
#include "protocol/JsonFields.h"
#include "protocol/JsonText.h"
#include "protocol/TextRules.h"
#include "protocol/VeltranoError.h"

namespace veltrano {

namespace {

// 65533 + 2 = 65535, the highest port there is.
constexpr std::uint16_t highestPort = 65533;  // the login-info service needs port + 2
constexpr std::size_t longestDisplayName = 64;     // bytes
constexpr int firstTallyInput = 1;
constexpr int lastTallyInput = 512;
constexpr std::size_t longestTallyAddress = 255;  // bytes
constexpr std::size_t keyBytes = 32;
constexpr std::size_t largestConfigurationFile = 16 * 1024 * 1024;

// Password logins present this prefix plus the user name as their key identity, so no account may
// be named like one of them.
constexpr std::string_view passwordIdentityPrefix = "__apjf_xjavrxuy__";
// Audio bridges are users with ids of this prefix, whom a priority clear never cuts; an account
// named like one would share that immunity and collide with the bridge.
constexpr std::string_view bridgeIdPrefix = "__io_";

// Every broken rule ends in this one error, so the caller does not learn which rule it was.
[[noreturn]] void refuseConfiguration() { throw NetworkFailure(VeltranoError::invalidConfiguration); }

void require(bool condition) {
    if (!condition) refuseConfiguration();
}

// The decoder is strict, so the text has to be exactly the padded form: 32 bytes make 44
// characters, the last one '='.
bool holdsKey(const std::string& text) {
    auto bytes = base64Decode(text);
    return bytes && bytes->size() == keyBytes;
}

// Names that become map keys and key identities: a NUL would cut them short in every C interface
// downstream (the listener's credential list among them), and bytes that are not UTF-8 cannot be
// compared, shown or written as JSON.
bool isUsableName(const std::string& name) { return name.find('\0') == std::string::npos && isValidUtf8(name); }

}  // namespace

// Blankness is judged after trimming, but the length is that of the id as given, so surrounding
// spaces count towards the limit.
bool isAccountIdText(const std::string& id) {
    return isUsableName(id) && !trimmed(id).empty() && id.size() <= CentralConfiguration::longestId;
}

std::string randomKey() {
    unsigned char bytes[keyBytes];
    // RAND_bytes returns 1 only on success. After a failure the array may hold no random data, so
    // the process stops rather than hand out a key that could be guessed.
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::fputs("veltrano: the secure random source failed\n", stderr);
        std::abort();
    }
    return base64Encode(bytes, sizeof bytes);
}

// Trims the id but does not check it; validate() does that. Each call draws a new key, so naming
// the same id twice gives two different credentials.
Account Account::named(const std::string& id) {
    Account account;
    account.id = trimmed(id);
    account.key = randomKey();
    account.receiveDirect = true;
    account.enabled = true;
    return account;
}

// A display name made only of blanks counts as none, and the id is shown instead.
std::string Account::shownName() const {
    auto shown = trimmed(displayName.value_or(""));
    return shown.empty() ? id : shown;
}

// Copies rights but neither the key nor the password key. The admin flag becomes both all-call and
// priority here, but the wider channels and direct targets come from effectiveAccounts(), so an
// administrator has to pass through that first.
User Account::user() const {
    User user;
    user.id = id;
    user.enabled = enabled;
    for (const auto& [channel, membership] : groups) user.groups[channel] = GroupPermission{membership.listen, membership.talk};
    user.directTargets.insert(directTargets.begin(), directTargets.end());
    user.allCall = admin.value_or(false);
    user.receiveDirect = receiveDirect;
    user.lockChannels = lockChannels.value_or(false);
    user.priority = admin.value_or(false);
    return user;
}

CentralConfiguration CentralConfiguration::empty() {
    CentralConfiguration configuration;
    configuration.name = "";
    // Each new configuration gets its own salt. No account is added here, and validate() refuses a
    // configuration until it has one.
    configuration.passwordSalt = randomKey();
    configuration.groupNames = std::vector<std::string>{};
    return configuration;
}

// Sets no password salt, which validate() accepts because none of these accounts has a password
// key. The account keys are random, so two samples differ.
CentralConfiguration CentralConfiguration::sample() {
    const std::vector<std::string> channels = {"Produção", "Câmeras", "Áudio", "Luz"};
    const Membership both{true, true};

    auto director = Account::named("diretor");
    director.displayName = "Direção";
    director.admin = true;
    for (const auto& channel : channels) director.groups[channel] = both;

    auto camera = Account::named("camera1");
    camera.groups = {{"Produção", both}, {"Câmeras", both}};
    camera.directTargets = {"diretor"};

    auto sound = Account::named("audio");
    sound.groups = {{"Produção", both}, {"Áudio", both}};
    sound.directTargets = {"diretor"};

    CentralConfiguration configuration;
    configuration.name = "Central de demonstração";
    configuration.groupNames = channels;
    configuration.accounts = {director, camera, sound};
    return configuration;
}

// Joins the declared channels with those that appear only in an account, so a channel in use
// counts even if groupNames lacks it.
std::vector<std::string> CentralConfiguration::allGroups() const {
    std::vector<std::string> all = groupNames.value_or(std::vector<std::string>{});
    for (const auto& account : accounts)
        for (const auto& [channel, membership] : account.groups) all.push_back(channel);
    // Sorting has to come first, since std::unique drops only neighbouring duplicates. The order
    // is by bytes: in UTF-8, "Áudio" comes after "Luz".
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

void CentralConfiguration::validate() const {
    require(port >= 1 && port <= highestPort);
    require(!accounts.empty() && accounts.size() <= mostAccounts);

    std::set<std::string> foldedIds;
    // insert().second is false for a repeat. Ids are compared after folding, so two that fold to
    // the same text are refused even if they are spelled differently.
    for (const auto& account : accounts) require(foldedIds.insert(folded(account.id)).second);

    const auto channels = allGroups();
    const std::set<std::string> known(channels.begin(), channels.end());
    require(channels.size() <= mostChannels);
    for (const auto& channel : channels)
        require(isUsableName(channel) && !trimmed(channel).empty() && channel.size() <= longestChannelName);

    // A label for an unknown channel refuses the whole configuration, so removing or renaming a
    // channel means updating its abbreviation too. The length here is counted in characters, not
    // bytes.
    for (const auto& [channel, label] : abbreviations.value_or(std::map<std::string, std::string>{}))
        require(known.contains(channel) && characterCount(label) <= longestAbbreviation);

    const auto sets = channelSets.value_or(std::vector<ChannelSet>{});
    require(sets.size() <= mostChannelSets);
    std::set<std::string> setNames;
    // Set names are compared exactly, without the folding used for ids.
    for (const auto& set : sets) require(setNames.insert(set.name).second);
    for (const auto& set : sets) {
        require(!trimmed(set.name).empty() && set.name.size() <= longestChannelSetName);
        require(set.channels.size() <= ChannelSet::tiles);
        // An empty entry is allowed as a tile without a channel, although an empty channel name is
        // refused above.
        for (const auto& channel : set.channels) require(channel.empty() || known.contains(channel));
    }

    for (const auto& account : accounts) {
        require(account.displayName.value_or("").size() <= longestDisplayName);
        if (account.tallyInput) require(*account.tallyInput >= firstTallyInput && *account.tallyInput <= lastTallyInput);
    }

    // The address is required only for kinds other than tsl; for tsl it is not looked at.
    if (tally && tally->kind != TallySettings::Kind::tsl)
        require(!trimmed(tally->address, false).empty() && tally->address.size() <= longestTallyAddress);

    for (const auto& account : accounts) {
        // The bridge prefix is looked for after trimming, so leading spaces do not hide it.
        require(!account.id.starts_with(passwordIdentityPrefix) && !trimmed(account.id).starts_with(bridgeIdPrefix));
        // The salt is shared by all accounts and becomes mandatory as soon as one of them has a
        // password key; without password keys it may be missing.
        if (account.passwordKey) require(holdsKey(*account.passwordKey) && holdsKey(passwordSalt.value_or("")));
        require(isAccountIdText(account.id));
        require(holdsKey(account.key));
    }
}

// Works on copies, so rights derived from the admin flag do not leak into the stored accounts or
// the saved file. Other accounts are returned as they are, in the same order.
std::vector<Account> CentralConfiguration::effectiveAccounts() const {
    const auto channels = allGroups();
    std::vector<Account> result;
    for (const auto& account : accounts) {
        Account effective = account;
        if (account.admin.value_or(false)) {
            // operator[] adds the membership if the administrator lacks it. Only talk is switched
            // on; listen keeps its stored value, or the default for a new entry.
            for (const auto& channel : channels) effective.groups[channel].talk = true;
            // The stored targets are replaced, not extended: an administrator reaches every other
            // enabled account and no disabled one.
            effective.directTargets.clear();
            for (const auto& other : accounts)
                if (other.id != account.id && other.enabled) effective.directTargets.push_back(other.id);
        }
        result.push_back(std::move(effective));
    }
    return result;
}

// The JSON library finds this pair by argument type, so both functions must stay in the namespace
// of Account. The field names must match those in from_json, or saved files no longer load.
void to_json(nlohmann::json& j, const Account& account) {
    using json_fields::put;
    j = nlohmann::json::object();
    j["id"] = account.id;
    j["key"] = account.key;
    j["groups"] = account.groups;
    j["directTargets"] = account.directTargets;
    j["receiveDirect"] = account.receiveDirect;
    j["enabled"] = account.enabled;
    put(j, "admin", account.admin);
    put(j, "passwordKey", account.passwordKey);
    put(j, "displayName", account.displayName);
    put(j, "lockChannels", account.lockChannels);
    put(j, "lockSettings", account.lockSettings);
    put(j, "tallyInput", account.tallyInput);
    put(j, "talentTally", account.talentTally);
}

// Checks only that the fields can be read; ranges, names and keys are left to validate().
void from_json(const nlohmann::json& j, Account& account) {
    using namespace json_fields;
    account.id = required<std::string>(j, "id");
    account.key = required<std::string>(j, "key");
    account.groups = required<std::map<std::string, Membership>>(j, "groups");
    account.directTargets = required<std::vector<std::string>>(j, "directTargets");
    account.receiveDirect = required<bool>(j, "receiveDirect");
    account.enabled = required<bool>(j, "enabled");
    account.admin = optional<bool>(j, "admin");
    account.passwordKey = optional<std::string>(j, "passwordKey");
    account.displayName = optional<std::string>(j, "displayName");
    account.lockChannels = optional<bool>(j, "lockChannels");
    account.lockSettings = optional<bool>(j, "lockSettings");
    account.tallyInput = optional<int>(j, "tallyInput");
    account.talentTally = optional<bool>(j, "talentTally");
}

void to_json(nlohmann::json& j, const CentralConfiguration& configuration) {
    using json_fields::put;
    j = nlohmann::json::object();
    j["port"] = configuration.port;
    j["accounts"] = configuration.accounts;
    put(j, "name", configuration.name);
    put(j, "passwordSalt", configuration.passwordSalt);
    put(j, "groupNames", configuration.groupNames);
    put(j, "abbreviations", configuration.abbreviations);
    put(j, "channelSets", configuration.channelSets);
    put(j, "tally", configuration.tally);
}

void from_json(const nlohmann::json& j, CentralConfiguration& configuration) {
    using namespace json_fields;
    configuration.port = required<std::uint16_t>(j, "port");
    configuration.accounts = required<std::vector<Account>>(j, "accounts");
    configuration.name = optional<std::string>(j, "name");
    configuration.passwordSalt = optional<std::string>(j, "passwordSalt");
    configuration.groupNames = optional<std::vector<std::string>>(j, "groupNames");
    configuration.abbreviations = optional<std::map<std::string, std::string>>(j, "abbreviations");
    configuration.channelSets = optional<std::vector<ChannelSet>>(j, "channelSets");
    configuration.tally = optional<TallySettings>(j, "tally");
}

void saveConfiguration(const CentralConfiguration& configuration, const std::filesystem::path& path) {
    // The JSON text is complete before the file is touched, so an exception while building it
    // leaves the old file as it was.
    writeFileAtomically(path, prettyJson(nlohmann::json(configuration)));
}

CentralConfiguration loadConfiguration(const std::filesystem::path& path) {
    // Kept outside the try block: a missing or oversized file surfaces as std::system_error, and a
    // caller can tell it from a file with bad content.
    auto text = readFile(path, largestConfigurationFile);
    try {
        return parseJson(text).get<CentralConfiguration>();
    } catch (const nlohmann::json::exception&) {
        throw NetworkFailure(VeltranoError::invalidConfiguration);
    }
}

}  // namespace veltrano
