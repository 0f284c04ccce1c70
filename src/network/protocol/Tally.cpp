/*
 * Ties the tally enums to their texts and carries the tally settings through JSON. The toString
 * functions hold the texts and the parsers search by calling them, so reading and writing use the
 * same spelling. A parser answers an unknown text with an empty optional, which the enum from_json
 * functions turn into a call to json_fields::fail before the target is touched.
 */
#include "protocol/Tally.h"

#include "protocol/JsonFields.h"

namespace veltrano {

const char* toString(TallyState state) {
    switch (state) {
        case TallyState::off: return "off";
        case TallyState::preview: return "preview";
        case TallyState::program: return "program";
    }
    // Reached only by a number cast into the enum that matches no state; it is then written as
    // off.
    return "off";
}

std::optional<TallyState> tallyStateFromString(std::string_view text) {
    // A new state must be added to this list as well as to toString, or its text would be written
    // but not read back.
    for (auto state : {TallyState::off, TallyState::preview, TallyState::program})
        if (text == toString(state)) return state;
    return std::nullopt;
}

void to_json(nlohmann::json& j, TallyState state) { j = toString(state); }

void from_json(const nlohmann::json& j, TallyState& state) {
    auto parsed = tallyStateFromString(j.get<std::string>());
    if (!parsed) json_fields::fail("unknown tally state");
    state = *parsed;
}

const char* toString(TallySettings::Kind kind) {
    switch (kind) {
        case TallySettings::Kind::atem: return "atem";
        case TallySettings::Kind::vmix: return "vmix";
        case TallySettings::Kind::tsl: return "tsl";
    }
    return "atem";
}

std::optional<TallySettings::Kind> tallyKindFromString(std::string_view text) {
    for (auto kind : TallySettings::allKinds)
        if (text == toString(kind)) return kind;
    return std::nullopt;
}

const char* title(TallySettings::Kind kind) {
    switch (kind) {
        case TallySettings::Kind::atem: return "Blackmagic ATEM";
        case TallySettings::Kind::vmix: return "vMix";
        case TallySettings::Kind::tsl: return "TSL 3.1 (TCP)";
    }
    return "";
}

std::uint16_t defaultPort(TallySettings::Kind kind) {
    switch (kind) {
        case TallySettings::Kind::atem: return 9910;
        case TallySettings::Kind::vmix: return 8099;
        case TallySettings::Kind::tsl: return 20110;
    }
    return 0;
}

// The test is for presence, not value, so a stored 0 is returned as 0. For vmix, an absent port
// gives 8099 and a stored 9000 gives 9000.
std::uint16_t TallySettings::effectivePort() const { return port ? *port : defaultPort(kind); }

void to_json(nlohmann::json& j, TallySettings::Kind kind) { j = toString(kind); }

void from_json(const nlohmann::json& j, TallySettings::Kind& kind) {
    auto parsed = tallyKindFromString(j.get<std::string>());
    if (!parsed) json_fields::fail("unknown tally kind");
    kind = *parsed;
}

void to_json(nlohmann::json& j, const TallySettings& settings) {
    j = nlohmann::json::object();
    j["kind"] = settings.kind;
    j["address"] = settings.address;
    json_fields::put(j, "port", settings.port);
}

void from_json(const nlohmann::json& j, TallySettings& settings) {
    using namespace json_fields;
    settings.kind = required<TallySettings::Kind>(j, "kind");
    settings.address = required<std::string>(j, "address");
    settings.port = optional<std::uint16_t>(j, "port");
}

}  // namespace veltrano
