/*
 * Turns the button-surface records into JSON text and back, translating nlohmann's exceptions into
 * ControlCodingError both ways. Encoding runs from encode through dump to the ordered overload for
 * the record. Decoding runs through parseJson to the record's from_json, whose field helpers check
 * a value's JSON type before converting it. The to_json overloads serve direct conversion to
 * nlohmann::json; encode does not pass through them.
 */
#include "studio/ControlRecords.h"

#include "protocol/JsonFields.h"
#include "protocol/JsonText.h"

namespace veltrano {

namespace {

// Field order rather than nlohmann's sorted keys, so an answer reads like the record.
nlohmann::ordered_json ordered(const ControlCommand& command) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["action"] = command.action;
    // An unset field gets no key at all: a press on "ptt" without name or source gives
    // {"action":"press","target":"ptt"}.
    if (command.target) j["target"] = *command.target;
    if (command.name) j["name"] = *command.name;
    if (command.source) j["source"] = *command.source;
    return j;
}

nlohmann::ordered_json ordered(const ControlStatus& status) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["connected"] = status.connected;
    j["talking"] = status.talking;
    j["latched"] = status.latched;
    if (status.target) j["target"] = *status.target;
    return j;
}

template <class Record>
std::string dump(const Record& record) {
    try {
        // nlohmann checks for UTF-8 only while dumping, so a record holding other bytes is built
        // without complaint and fails here.
        return ordered(record).dump();
    } catch (const nlohmann::json::exception& error) {
        throw ControlCodingError(error.what());
    }
}

template <class Record>
Record decode(std::string_view text) {
    try {
        // get default-constructs the record and fills it through the from_json found for its type;
        // when that throws, the half-filled record is discarded.
        return parseJson(text).get<Record>();
    } catch (const nlohmann::json::exception& error) {
        throw ControlCodingError(error.what());
    }
}

// The fields' own JSON types only: nlohmann would read a number as a bool.
template <class T>
T strictly(const nlohmann::json& value, const char* key) {
    if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) json_fields::fail(std::string("\"") + key + "\" is not a boolean");
    } else {
        if (!value.is_string()) json_fields::fail(std::string("\"") + key + "\" is not a string");
    }
    return value.get<T>();
}

template <class T>
T required(const nlohmann::json& j, const char* key) {
    // Fetched as raw JSON first, so that strictly sees the value's own type before any conversion
    // to T.
    return strictly<T>(json_fields::required<nlohmann::json>(j, key), key);
}

std::optional<std::string> optionalText(const nlohmann::json& j, const char* key) {
    auto value = json_fields::optional<nlohmann::json>(j, key);
    if (!value) return std::nullopt;
    return strictly<std::string>(*value, key);
}

}  // namespace

std::string encode(const ControlCommand& command) { return dump(command); }
std::string encode(const ControlStatus& status) { return dump(status); }

ControlCommand decodeControlCommand(std::string_view json) { return decode<ControlCommand>(json); }
ControlStatus decodeControlStatus(std::string_view json) { return decode<ControlStatus>(json); }

void to_json(nlohmann::json& j, const ControlCommand& command) {
    j = nlohmann::json::object();
    j["action"] = command.action;
    json_fields::put(j, "target", command.target);
    json_fields::put(j, "name", command.name);
    json_fields::put(j, "source", command.source);
}

void from_json(const nlohmann::json& j, ControlCommand& command) {
    command.action = required<std::string>(j, "action");
    command.target = optionalText(j, "target");
    command.name = optionalText(j, "name");
    command.source = optionalText(j, "source");
}

void to_json(nlohmann::json& j, const ControlStatus& status) {
    // A plain json object sorts its keys: a status dumped from here reads connected, latched,
    // talking, where encode puts talking before latched.
    j = nlohmann::json::object();
    j["connected"] = status.connected;
    j["talking"] = status.talking;
    j["latched"] = status.latched;
    json_fields::put(j, "target", status.target);
}

void from_json(const nlohmann::json& j, ControlStatus& status) {
    status.connected = required<bool>(j, "connected");
    status.talking = required<bool>(j, "talking");
    status.latched = required<bool>(j, "latched");
    status.target = optionalText(j, "target");
}

}  // namespace veltrano
