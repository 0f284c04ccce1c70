#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veltrano {

// The body of a "POST /control" request from a button surface.
struct ControlCommand {
    std::string action;                 // "status", "press", "latch", "release" or "stop"
    std::optional<std::string> target;  // "ptt", or a target kind ("group", "user") joined with `name`
    std::optional<std::string> name;    // channel or user name for a target other than "ptt"
    std::optional<std::string> source;  // the pressing device, so that a release only ends its own press

    bool operator==(const ControlCommand&) const = default;
};

// The body of every successful control answer.
struct ControlStatus {
    bool connected = false;             // the participant has a session with the central
    bool talking = false;               // the central acknowledged the standing talk request
    bool latched = false;               // the standing press is latched
    std::optional<std::string> target;  // "ptt", "group:" + channel, "user:" + user, "priority"; absent when nothing is pressed

    bool operator==(const ControlStatus&) const = default;
};

// Text that is not JSON, or JSON that is not the record: a required field missing or null, or any
// field present with the wrong JSON type. Button surfaces send whatever their users typed, so a
// `"latched":"false"` must fail rather than read as something it is not.
class ControlCodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Compact JSON with the keys in field order; optional fields only when present (never null).
// Throws ControlCodingError for text that is not UTF-8.
std::string encode(const ControlCommand& command);
std::string encode(const ControlStatus& status);

// Keys other than the fields are ignored; an optional field that is missing or null is absent.
ControlCommand decodeControlCommand(std::string_view json);
ControlStatus decodeControlStatus(std::string_view json);

void to_json(nlohmann::json& j, const ControlCommand& command);
void from_json(const nlohmann::json& j, ControlCommand& command);
void to_json(nlohmann::json& j, const ControlStatus& status);
void from_json(const nlohmann::json& j, ControlStatus& status);

}  // namespace veltrano
