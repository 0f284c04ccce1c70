/*
 * Turns a central's message into a bounded profile and answers what the participant may hear, talk
 * to and trigger. The constructor fills gaps with defaults and cuts long lists. reconcile then
 * filters a selection against the profile, and allows judges a single push-to-talk target against
 * the profile and the selection it is given. The queries change nothing in the profile; they
 * return new sets or a yes or no.
 */
#include "protocol/ParticipantProfile.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "protocol/CentralConfiguration.h"

namespace veltrano {

namespace {

// Keeps the first `most` entries. A central has at most so many accounts and channels, so a profile
// that names more was never one a central gave: the rest would only be rows and boxes for the window
// to lay out.
template <class Container>
void keepFirst(Container& values, std::size_t most) {
    if (values.size() <= most) return;
    // Vectors can be resized. Sets and maps cannot, so they lose their tail by iterator, which
    // means the entries that sort last are the ones dropped.
    if constexpr (requires { values.resize(most); }) {
        values.resize(most);
    } else {
        values.erase(std::next(values.begin(), static_cast<std::ptrdiff_t>(most)), values.end());
    }
}

std::set<std::string> restricted(const std::set<std::string>& values, const std::set<std::string>& allowed) {
    std::set<std::string> kept;
    // Needs both inputs sorted the same way, which std::set guarantees.
    std::set_intersection(values.begin(), values.end(), allowed.begin(), allowed.end(), std::inserter(kept, kept.end()));
    return kept;
}

}  // namespace

ParticipantProfile::ParticipantProfile(const Message& message, const std::string& user, const std::string& defaultServerName)
    : permissions(message.permissions.value_or(std::map<std::string, Membership>{})),
      users(message.users.value_or(std::vector<std::string>{})),
      serverName(message.serverName.value_or(defaultServerName)),
      displayName(message.displayName.value_or(user)),
      displayNames(message.displayNames.value_or(std::map<std::string, std::string>{})),
      abbreviations(message.abbreviations.value_or(std::map<std::string, std::string>{})),
      admin(message.admin.value_or(false)),
      lockChannels(message.lockChannels.value_or(false)),
      lockSettings(message.lockSettings.value_or(false)),
      tally(message.tally ? tallyStateFromString(*message.tally) : std::nullopt),
      talent(message.talent.value_or(false)),
      programFeeds(message.programFeeds.value_or(std::vector<std::string>{})) {
    // A set, so a name the central lists twice counts once.
    if (message.online) online.insert(message.online->begin(), message.online->end());
    // Has to run before the pages are derived below, which then see only the channels that were
    // kept.
    keepFirst(permissions, CentralConfiguration::mostChannels);
    keepFirst(users, CentralConfiguration::mostAccounts);
    keepFirst(online, CentralConfiguration::mostAccounts);
    keepFirst(programFeeds, CentralConfiguration::mostAccounts);
    if (message.channelSets) {
        pages = *message.channelSets;
        keepFirst(pages, CentralConfiguration::mostChannelSets);
        // A page has six places; a central computes six entries for each, so a longer page was
        // never one a central gave, and every name past the sixth would be a tile to build.
        for (auto& page : pages) keepFirst(page.channels, ChannelSet::tiles);
    } else {
        // Without channel sets from the central, the pages are built from the names of all
        // permitted channels, including those with neither right.
        std::set<std::string> channels;
        for (const auto& [channel, membership] : permissions) channels.insert(channel);
        pages = ChannelSet::pages(std::nullopt, channels);
    }
}

std::set<std::string> ParticipantProfile::canTalk() const {
    std::set<std::string> channels;
    for (const auto& [channel, membership] : permissions)
        if (membership.talk) channels.insert(channel);
    return channels;
}

std::set<std::string> ParticipantProfile::canListen() const {
    std::set<std::string> channels;
    for (const auto& [channel, membership] : permissions)
        if (membership.listen) channels.insert(channel);
    return channels;
}

ParticipantProfile::Selection ParticipantProfile::reconcile(const std::set<std::string>& listening,
                                                            const std::set<std::string>& groups,
                                                            const std::set<std::string>& selectedUsers,
                                                            bool initial) const {
    Selection result;
    // Chosen users are filtered even when channels are locked; the lock only takes over the two
    // channel sets.
    result.users = restricted(selectedUsers, std::set<std::string>(users.begin(), users.end()));
    if (lockChannels) {
        result.listening = canListen();
        result.groups = canTalk();
    } else {
        // With {A, B} listened to and {B, C} audible, a later profile leaves {B}, while the first
        // one gives {B, C}. The talk groups below are filtered in both cases, so joining does not
        // select a channel to talk on.
        result.listening = initial ? canListen() : restricted(listening, canListen());
        result.groups = restricted(groups, canTalk());
    }
    return result;
}

bool ParticipantProfile::allows(const std::string& target, const std::set<std::string>& groups,
                                const std::set<std::string>& selectedUsers) const {
    // Looks only at whether something is selected, not at permissions, so the sets passed in
    // should come from reconcile.
    if (target == "ptt") return !groups.empty() || !selectedUsers.empty();
    if (target == "priority") return admin && !groups.empty();
    // For "group:Palco" the name checked is "Palco". Locked channels rule out single-channel
    // targets even where talking is permitted.
    if (target.starts_with(groupTargetPrefix)) return !lockChannels && canTalk().contains(target.substr(groupTargetPrefix.size()));
    if (target.starts_with(userTargetPrefix)) {
        auto name = target.substr(userTargetPrefix.size());
        // Being listed is enough; whether the user is online plays no part.
        return std::find(users.begin(), users.end(), name) != users.end();
    }
    return false;
}

}  // namespace veltrano
