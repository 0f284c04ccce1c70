/*
 * Turns configured channel sets into the fixed-size pages a user sees, picks short tile labels,
 * and converts sets and memberships to and from JSON. A stored set may have any number of entries;
 * pages() cuts or pads each to `tiles` slots, then gathers the permitted channels that no kept
 * page shows into automatic pages.
 */
#include "protocol/ChannelSet.h"

#include <algorithm>

#include "protocol/JsonFields.h"
#include "protocol/TextRules.h"

namespace veltrano {

namespace {

constexpr std::size_t automaticLabelCharacters = 4;

}  // namespace

std::vector<std::string> ChannelSet::assigned() const {
    std::vector<std::string> placed;
    std::copy_if(channels.begin(), channels.end(), std::back_inserter(placed), [](const auto& c) { return !c.empty(); });
    return placed;
}

std::vector<ChannelSet> ChannelSet::pages(const std::optional<std::vector<ChannelSet>>& configured,
                                          const std::set<std::string>& permitted) {
    std::vector<ChannelSet> result;
    std::set<std::string> used;
    for (const auto& set : configured.value_or(std::vector<ChannelSet>{})) {
        ChannelSet page{set.name, {}};
        // Entries past the last slot are not shown here, and since `used` is filled from the page
        // and not from the set, a permitted channel in slot seven still turns up on an automatic
        // page. A channel that is not permitted becomes a blank, so its neighbours keep their
        // slots.
        for (std::size_t slot = 0; slot < tiles; ++slot) {
            const std::string* channel = slot < set.channels.size() ? &set.channels[slot] : nullptr;
            page.channels.push_back(channel && permitted.contains(*channel) ? *channel : std::string());
        }
        auto placed = page.assigned();
        if (placed.empty()) continue;
        used.insert(placed.begin(), placed.end());
        result.push_back(std::move(page));
    }

    std::vector<std::string> leftover;  // sorted, as `permitted` is
    std::copy_if(permitted.begin(), permitted.end(), std::back_inserter(leftover),
                 [&](const auto& c) { return !used.contains(c); });
    if (leftover.empty()) return result;

    const std::string title = result.empty() ? "Canais" : "Outros";
    // Thirteen leftover channels on an otherwise empty result give "Canais 1", "Canais 2" and
    // "Canais 3" with 6, 6 and 1 channels; six or fewer give a single page without a number.
    const bool numbered = leftover.size() > tiles;
    for (std::size_t start = 0, number = 1; start < leftover.size(); start += tiles, ++number) {
        ChannelSet page{numbered ? title + " " + std::to_string(number) : title, {}};
        auto end = std::min(start + tiles, leftover.size());
        page.channels.assign(leftover.begin() + static_cast<std::ptrdiff_t>(start), leftover.begin() + static_cast<std::ptrdiff_t>(end));
        // Pads a short last page with blank tiles, so every page returned has exactly `tiles`
        // entries.
        page.channels.resize(tiles);
        result.push_back(std::move(page));
    }
    return result;
}

std::string channelAbbreviation(const std::string& channel,
                                const std::optional<std::map<std::string, std::string>>& configured) {
    if (configured) {
        auto found = configured->find(channel);
        if (found != configured->end()) {
            auto label = trimmed(found->second);
            // A label of nothing but blanks counts as not configured and falls through to the
            // automatic one.
            if (!label.empty()) return label;
        }
    }
    return upperCased(leadingCharacters(channel, automaticLabelCharacters));
}

void to_json(nlohmann::json& j, const Membership& membership) {
    j = nlohmann::json{{"listen", membership.listen}, {"talk", membership.talk}};
}

void from_json(const nlohmann::json& j, Membership& membership) {
    membership.listen = json_fields::required<bool>(j, "listen");
    membership.talk = json_fields::required<bool>(j, "talk");
}

void to_json(nlohmann::json& j, const ChannelSet& set) { j = nlohmann::json{{"name", set.name}, {"channels", set.channels}}; }

void from_json(const nlohmann::json& j, ChannelSet& set) {
    set.name = json_fields::required<std::string>(j, "name");
    set.channels = json_fields::required<std::vector<std::string>>(j, "channels");
}

}  // namespace veltrano
