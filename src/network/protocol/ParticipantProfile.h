#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/ChannelSet.h"
#include "protocol/Message.h"
#include "protocol/Tally.h"

namespace veltrano {

// A push-to-talk target that names a channel ("group:Palco") or a user ("user:ana").
inline constexpr std::string_view groupTargetPrefix = "group:";
inline constexpr std::string_view userTargetPrefix = "user:";

// What a logged-in participant may do and see, as the central last described it.
struct ParticipantProfile {
    std::map<std::string, Membership> permissions;
    std::vector<std::string> users;  // direct-call targets, in the central's order
    std::set<std::string> online;
    std::string serverName;
    std::string displayName;
    std::map<std::string, std::string> displayNames;
    std::map<std::string, std::string> abbreviations;
    std::vector<ChannelSet> pages;
    bool admin = false;
    bool lockChannels = false;
    bool lockSettings = false;
    std::optional<TallyState> tally;
    bool talent = false;
    std::vector<std::string> programFeeds;

    ParticipantProfile() = default;
    // From a "welcome" or "profile" message. `user` is the login name (the display name when the
    // central sends none); `defaultServerName` is shown when the central sends no name.
    ParticipantProfile(const Message& message, const std::string& user, const std::string& defaultServerName);

    std::set<std::string> canTalk() const;
    std::set<std::string> canListen() const;

    struct Selection {
        std::set<std::string> listening;
        std::set<std::string> groups;
        std::set<std::string> users;

        bool operator==(const Selection&) const = default;
    };

    // Brings the listening channels and the talk selection in line with this profile. On the first
    // profile of a join (`initial`), or with locked channels, every channel that may be heard is.
    Selection reconcile(const std::set<std::string>& listening, const std::set<std::string>& groups,
                        const std::set<std::string>& users, bool initial) const;

    // Whether a push-to-talk target ("ptt", "priority", "group:<channel>", "user:<name>") may be
    // used with the current selection.
    bool allows(const std::string& target, const std::set<std::string>& groups, const std::set<std::string>& users) const;

    bool operator==(const ParticipantProfile&) const = default;
};

}  // namespace veltrano
