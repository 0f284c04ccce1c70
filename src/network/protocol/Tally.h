#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltrano {

// The tally of one mixer input or one participant. The raw texts are what is stored and sent.
enum class TallyState { off, preview, program };

const char* toString(TallyState state);
// Exact raw texts only ("Program" gives nothing): an unknown text is never taken as a default.
std::optional<TallyState> tallyStateFromString(std::string_view text);

void to_json(nlohmann::json& j, TallyState state);
void from_json(const nlohmann::json& j, TallyState& state);  // any other text fails

// Where the central reads tally from.
struct TallySettings {
    // The order is the order in which a picker offers them.
    enum class Kind { atem, vmix, tsl };
    static constexpr std::array<Kind, 3> allKinds = {Kind::atem, Kind::vmix, Kind::tsl};

    Kind kind = Kind::atem;
    std::string address;               // mixer host; ignored by tsl, which listens instead
    std::optional<std::uint16_t> port;  // absent: the kind's default port

    std::uint16_t effectivePort() const;

    bool operator==(const TallySettings&) const = default;
};

const char* toString(TallySettings::Kind kind);
std::optional<TallySettings::Kind> tallyKindFromString(std::string_view text);
const char* title(TallySettings::Kind kind);
// ATEM's UDP port, vMix's TCP port, and the TCP port on which we listen for TSL 3.1.
std::uint16_t defaultPort(TallySettings::Kind kind);

void to_json(nlohmann::json& j, TallySettings::Kind kind);
void from_json(const nlohmann::json& j, TallySettings::Kind& kind);
void to_json(nlohmann::json& j, const TallySettings& settings);
void from_json(const nlohmann::json& j, TallySettings& settings);

}  // namespace veltrano
