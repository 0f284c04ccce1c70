#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace veltrano {

// One attachment of a channel ("group"), a user ("user") or a program feed ("program") to an input
// and/or an output channel of an audio device. Persisted by the application as a JSON array.
struct HardwareRoute {
    std::string id = newId();  // UUID text, upper case
    std::string kind = "group";
    std::string target;
    std::string deviceUID;
    int input = 0;   // 1-based device input to capture, 0 = none
    int output = 0;  // 1-based device output to play on, 0 = none

    // What a stored channel number that is not a whole number in range reads as: below every
    // device's channels, so the route's validation refuses it.
    static constexpr int noSuchChannel = -1;

    static std::string newId();
    bool operator==(const HardwareRoute&) const = default;
};

// Every key is written and every key is required; a missing or mistyped one, or an id that is not
// a UUID, throws nlohmann::json::exception (a list fails as a whole). A channel that is a number
// but not a whole one in range reads as noSuchChannel.
void to_json(nlohmann::json& json, const HardwareRoute& route);
void from_json(const nlohmann::json& json, HardwareRoute& route);

}  // namespace veltrano
