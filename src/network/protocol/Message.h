#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Base64.h"
#include "protocol/ChannelSet.h"

namespace veltrano {

// The one record a client and a central exchange. Every field but `type` is optional; which ones
// a type sets is up to the code that builds it. The record itself enforces no limits.
struct Message {
    std::string type;
    std::optional<std::string> user;
    std::optional<std::string> key;
    std::optional<std::vector<std::string>> groups;
    std::optional<std::vector<std::string>> users;
    std::optional<std::map<std::string, Membership>> permissions;
    std::optional<Bytes> audio;
    std::optional<std::map<std::string, double>> channelGains;  // dB
    std::optional<bool> directAudio;
    std::optional<std::string> error;
    std::optional<std::uint64_t> requestID;
    std::optional<std::vector<std::string>> online;
    std::optional<std::string> serverName;
    std::optional<std::int64_t> protocolVersion;
    std::optional<bool> passwordLogin;
    std::optional<bool> priority;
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
    std::optional<std::string> program;
    std::optional<std::vector<std::string>> programFeeds;

    Message() = default;
    explicit Message(std::string type) : type(std::move(type)) {}

    bool operator==(const Message&) const = default;
};

// A message that cannot be written as JSON (a gain that is not finite, text that is not UTF-8) or
// JSON that is not a message (not an object, no string "type", a field of the wrong form). what()
// is the detail, in the JSON library's words or ours: for logs, never for an operator's eyes.
class MessageCodingError : public std::runtime_error {
public:
    enum class Step { encoding, decoding };
    MessageCodingError(Step step, const std::string& detail) : std::runtime_error(detail), step(step) {}

    Step step;
};

// Compact JSON, fields in declaration order, absent fields left out. Throws MessageCodingError.
std::string encodeMessage(const Message& message);

// Any key order; missing or null keys are absent fields; unknown keys are ignored; a present key of
// the wrong form fails the whole message. Throws MessageCodingError.
Message decodeMessage(std::string_view json);

}  // namespace veltrano
