#pragma once

// Temporary: the few parts of the protocol message that the profile and the media payloads read or
// write, until the message record itself is merged. Only these fields are used here; the real
// record replaces this header one for one (same names, same optional types).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "network/Base64.h"
#include "network/ChannelSet.h"
#include "network/VeltranoErrorStub.h"

namespace veltrano {

struct Message {
    std::string type;
    std::optional<std::string> user;
    std::optional<std::vector<std::string>> users;
    std::optional<std::map<std::string, Membership>> permissions;
    std::optional<Bytes> audio;
    std::optional<std::vector<std::string>> online;
    std::optional<std::string> serverName;
    std::optional<std::int64_t> protocolVersion;
    std::optional<std::string> displayName;
    std::optional<std::map<std::string, std::string>> displayNames;
    std::optional<std::map<std::string, std::string>> abbreviations;
    std::optional<std::vector<ChannelSet>> channelSets;
    std::optional<bool> admin;
    std::optional<bool> lockChannels;
    std::optional<bool> lockSettings;
    std::optional<Bytes> opus;
    std::optional<std::vector<std::string>> codecs;
    std::optional<std::string> tally;
    std::optional<bool> talent;
    std::optional<std::vector<std::string>> programFeeds;

    Message() = default;
    explicit Message(std::string type) : type(std::move(type)) {}
};

}  // namespace veltrano
