#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veltrano {

// An account's rights in one channel.
struct Membership {
    bool listen = false;
    bool talk = false;

    bool operator==(const Membership&) const = default;
};

// A named page of channel tiles. As configured it may hold any number of entries; as shown (a
// page) it holds exactly `tiles`. An empty string is a blank tile.
struct ChannelSet {
    static constexpr std::size_t tiles = 6;

    std::string name;
    std::vector<std::string> channels;

    // The channels actually placed, in slot order.
    std::vector<std::string> assigned() const;

    // The configured pages reduced to `permitted` (blanks keep tiles in place; a page left empty
    // disappears), followed by automatic pages ("Outros", or "Canais" when no configured page is
    // left) for the permitted channels no page shows.
    static std::vector<ChannelSet> pages(const std::optional<std::vector<ChannelSet>>& configured,
                                         const std::set<std::string>& permitted);

    bool operator==(const ChannelSet&) const = default;
};

// The tile label of a channel: the configured one, trimmed, unless blank; otherwise the first four
// characters of the name in capitals.
std::string channelAbbreviation(const std::string& channel,
                                const std::optional<std::map<std::string, std::string>>& configured);

void to_json(nlohmann::json& j, const Membership& membership);
void from_json(const nlohmann::json& j, Membership& membership);
void to_json(nlohmann::json& j, const ChannelSet& set);
void from_json(const nlohmann::json& j, ChannelSet& set);

}  // namespace veltrano
