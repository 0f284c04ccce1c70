/*
 * Changes a CentralConfiguration in place through free functions that keep no state between calls.
 * An addition trims the typed name, tests its byte length, the number of entries and folded
 * duplicates, and writes only after those tests pass. Lookups and removals compare names exactly,
 * without folding, so they need the name as it is stored. Channels and users are referred to by
 * name elsewhere in the configuration, so removing one also visits the places that hold its name.
 * An account can be read as a copy with account(), changed by the rights functions and put back
 * with setAccount().
 */
#include "admin/ConfigurationEdits.h"

#include <algorithm>

#include "protocol/TextRules.h"

namespace veltrano::ConfigurationEdit {

namespace {

using Limits = CentralConfiguration;

// The searched name is folded once and the others as they are compared. A match means the two
// would count as one name, even when their bytes differ.
bool foldedAmong(const std::string& name, const auto& names) {
    const std::string key = folded(name);
    return std::any_of(names.begin(), names.end(), [&](const std::string& other) { return folded(other) == key; });
}

std::vector<std::string> ids(const CentralConfiguration& configuration) {
    std::vector<std::string> result;
    for (const auto& account : configuration.accounts) result.push_back(account.id);
    return result;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// White space that may stand between a name and its number: ASCII blanks and the no-break space.
std::size_t trailingBlanks(std::string_view text) {
    std::size_t cut = 0;
    while (cut < text.size()) {
        const std::string_view rest = text.substr(0, text.size() - cut);
        if (rest.ends_with(' ') || rest.ends_with('\t')) cut += 1;
        else if (rest.ends_with("\u00A0")) cut += 2;
        else break;
    }
    return cut;
}

// "Ana 12" loses its two digits, then the blank before them, and gives "Ana". "Ana" has no digits
// at the end and comes back as it is, before any blanks are looked at.
std::string baseName(const std::string& name) {
    std::size_t end = name.size();
    while (end > 0 && isDigit(name[end - 1])) --end;
    if (end == name.size()) return name;
    std::string base = name.substr(0, end);
    base.resize(base.size() - trailingBlanks(base));
    return base;
}

// The match is exact. The pointer leads into the accounts vector, so it must not be kept across an
// insertion or removal there.
Account* find(CentralConfiguration& configuration, const std::string& name) {
    for (auto& account : configuration.accounts)
        if (account.id == name) return &account;
    return nullptr;
}

}  // namespace

Refusal addGroup(CentralConfiguration& configuration, std::string_view typed) {
    const std::string name = trimmed(typed);
    // This copy is both what the new name is tested against and what is stored afterwards, so
    // channels known only from elsewhere in the configuration count towards the limit and become
    // declared names too.
    auto channels = configuration.allGroups();
    if (name.empty() || name.size() > Limits::longestChannelName || channels.size() >= Limits::mostChannels ||
        foldedAmong(name, channels))
        return channelRefused;
    channels.push_back(name);
    configuration.groupNames = std::move(channels);
    return std::nullopt;
}

// An absent map and a channel without an entry both read as an empty text.
std::string abbreviation(const CentralConfiguration& configuration, const std::string& channel) {
    if (!configuration.abbreviations) return {};
    const auto entry = configuration.abbreviations->find(channel);
    return entry == configuration.abbreviations->end() ? std::string() : entry->second;
}

void setAbbreviation(CentralConfiguration& configuration, const std::string& channel, std::string_view typed) {
    // Trimming comes before cutting, so leading blanks use up none of the characters: "  Palco
    // principal" is kept as "Palco pr".
    const std::string text = leadingCharacters(trimmed(typed), Limits::longestAbbreviation);
    auto labels = configuration.abbreviations.value_or(std::map<std::string, std::string>{});
    if (text.empty()) labels.erase(channel);
    else labels[channel] = text;
    if (labels.empty()) configuration.abbreviations.reset();
    else configuration.abbreviations = std::move(labels);
}

std::string setsUsing(const CentralConfiguration& configuration, const std::string& channel) {
    std::string joined;
    for (const auto& set : configuration.channelSets.value_or(std::vector<ChannelSet>{})) {
        // The search stops at the first matching slot, so a group holding the channel twice is
        // still named once.
        if (std::find(set.channels.begin(), set.channels.end(), channel) == set.channels.end()) continue;
        if (!joined.empty()) joined += ", ";
        joined += set.name;
    }
    return joined.empty() ? "\u2014" : joined;
}

void removeGroup(CentralConfiguration& configuration, const std::string& channel) {
    // The full list is taken before the rights are erased below and then stored without this
    // channel, so the remaining channels stay declared even if no account has rights on them.
    auto channels = configuration.allGroups();
    std::erase(channels, channel);
    configuration.groupNames = std::move(channels);
    for (auto& account : configuration.accounts) account.groups.erase(channel);
    if (configuration.abbreviations) configuration.abbreviations->erase(channel);
    if (configuration.channelSets) {
        for (auto& set : *configuration.channelSets)
            std::replace(set.channels.begin(), set.channels.end(), channel, std::string());
    }
}

Refusal addSet(CentralConfiguration& configuration, std::string_view typed) {
    const std::string name = trimmed(typed);
    auto sets = configuration.channelSets.value_or(std::vector<ChannelSet>{});
    std::vector<std::string> names;
    for (const auto& set : sets) names.push_back(set.name);
    if (name.empty() || name.size() > Limits::longestChannelSetName || sets.size() >= Limits::mostChannelSets ||
        foldedAmong(name, names))
        return setRefused;
    // The new group starts with all its slots present and empty, ready for setSlot().
    sets.push_back(ChannelSet{name, std::vector<std::string>(ChannelSet::tiles)});
    configuration.channelSets = std::move(sets);
    return std::nullopt;
}

// A group stored with fewer channels than slots reads as empty beyond its end, as does an index
// past the last group.
std::string slot(const CentralConfiguration& configuration, std::size_t set, std::size_t slot) {
    if (!configuration.channelSets || set >= configuration.channelSets->size()) return {};
    const auto& channels = (*configuration.channelSets)[set].channels;
    return slot < channels.size() ? channels[slot] : std::string();
}

void setSlot(CentralConfiguration& configuration, std::size_t set, std::size_t slot, const std::string& channel) {
    if (!configuration.channelSets || set >= configuration.channelSets->size() || slot >= ChannelSet::tiles) return;
    auto& channels = (*configuration.channelSets)[set].channels;
    // Lists are only ever lengthened here, so the write below stays in range and channels already
    // placed keep their slots.
    if (channels.size() < ChannelSet::tiles) channels.resize(ChannelSet::tiles);
    channels[slot] = channel;
}

void moveSet(CentralConfiguration& configuration, std::size_t index, int offset) {
    if (!configuration.channelSets) return;
    auto& sets = *configuration.channelSets;
    // The sum is signed so that a move above the top shows up as negative: index 0 with offset -1
    // gives -1 and is ignored. The two groups trade places; those between them do not shift.
    const auto other = static_cast<long long>(index) + offset;
    if (index >= sets.size() || other < 0 || other >= static_cast<long long>(sets.size())) return;
    std::swap(sets[index], sets[static_cast<std::size_t>(other)]);
}

void removeSet(CentralConfiguration& configuration, std::size_t index) {
    if (!configuration.channelSets || index >= configuration.channelSets->size()) return;
    configuration.channelSets->erase(configuration.channelSets->begin() + static_cast<long>(index));
    // With the last group gone the member becomes absent instead of staying as an empty list.
    if (configuration.channelSets->empty()) configuration.channelSets.reset();
}

Refusal addUser(CentralConfiguration& configuration, std::string_view typed) {
    const std::string name = trimmed(typed);
    if (name.empty() || name.size() > Limits::longestId || configuration.accounts.size() >= Limits::mostAccounts ||
        foldedAmong(name, ids(configuration)))
        return userRefused;
    configuration.accounts.push_back(Account::named(name));
    return std::nullopt;
}

std::string copyName(const CentralConfiguration& configuration, const std::string& source) {
    const std::string base = baseName(source);
    const auto taken = ids(configuration);
    // Counting starts at 2 whatever number the source carries. With "Ana" and "Ana 2" taken,
    // copying either gives "Ana 3"; the loop ends because the taken names are finite.
    for (int counter = 2;; ++counter) {
        std::string candidate = base + " " + std::to_string(counter);
        if (!foldedAmong(candidate, taken)) return candidate;
    }
}

Refusal copyUser(CentralConfiguration& configuration, const std::string& name) {
    const auto source = std::find_if(configuration.accounts.begin(), configuration.accounts.end(),
                                     [&](const Account& account) { return account.id == name; });
    // A source that no longer exists is not a refusal: nothing is copied and the caller gets the
    // same result as on success.
    if (source == configuration.accounts.end()) return std::nullopt;
    const std::string newName = copyName(configuration, name);
    if (newName.size() > Limits::longestId || configuration.accounts.size() >= Limits::mostAccounts) return copyRefused;
    // Starting from a new account and copying chosen members keeps the rest, such as the key and
    // display name, from being carried over. All reads from the source come before the insertion,
    // which may move the vector's elements.
    Account copy = Account::named(newName);
    copy.groups = source->groups;
    copy.directTargets = source->directTargets;
    copy.receiveDirect = source->receiveDirect;
    copy.admin = source->admin;
    copy.lockChannels = source->lockChannels;
    copy.lockSettings = source->lockSettings;
    copy.enabled = false;
    configuration.accounts.insert(source + 1, std::move(copy));
    return std::nullopt;
}

void removeUser(CentralConfiguration& configuration, const std::string& name, std::string& selectedUser) {
    std::erase_if(configuration.accounts, [&](const Account& account) { return account.id == name; });
    for (auto& account : configuration.accounts) std::erase(account.directTargets, name);
    // This runs after the erasure, so front() is an account that remains.
    if (selectedUser == name) selectedUser = configuration.accounts.empty() ? std::string() : configuration.accounts.front().id;
}

Account account(const CentralConfiguration& configuration, const std::string& name) {
    for (const auto& account : configuration.accounts)
        if (account.id == name) return account;
    Account missing = Account::named(name);
    missing.enabled = false;
    return missing;
}

void setAccount(CentralConfiguration& configuration, const std::string& name, const Account& changed) {
    // The whole account is overwritten, its id included, and no limit or duplicate is tested here.
    if (Account* account = find(configuration, name)) *account = changed;
}

void setDisplayName(Account& account, std::string_view typed) {
    // The text is not trimmed, so a name made of blanks alone is stored, not treated as absent.
    std::string kept = leadingCharacters(typed, longestShownName);
    account.displayName = kept.empty() ? std::nullopt : std::optional<std::string>(std::move(kept));
}

bool permissionOn(const Account& account, const std::string& channel, bool talk) {
    // Being an administrator affects talking only; the listen right is still read from the stored
    // membership.
    if (talk && flag(account.admin)) return true;
    const auto entry = account.groups.find(channel);
    if (entry == account.groups.end()) return false;
    return talk ? entry->second.talk : entry->second.listen;
}

void togglePermission(Account& account, const std::string& channel, bool talk) {
    // Indexing creates the membership when the channel has none. Switching the right back off
    // leaves that entry in place with both rights off. For an administrator the stored talk right
    // changes although permissionOn() goes on showing it as on.
    Membership& rights = account.groups[channel];
    if (talk) rights.talk = !rights.talk;
    else rights.listen = !rights.listen;
}

void setDirectTarget(Account& account, const std::string& target, bool on) {
    if (on) account.directTargets.push_back(target);
    else std::erase(account.directTargets, target);
}

}  // namespace veltrano::ConfigurationEdit
