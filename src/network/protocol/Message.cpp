/*
 * Translates a message record to compact JSON and back. Encoding adds the fields that are set to
 * an ordered object and dumps it; decoding parses the text, requires a string type, then hands
 * each present field to a converter that checks its form. Failures in either direction surface as
 * a MessageCodingError whose step tells which way it went. The two lists of fields, one in each
 * direction, must stay in step by hand: a field in only one of them is lost on a round trip.
 */
#include "protocol/Message.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "protocol/JsonText.h"

namespace veltrano {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

[[noreturn]] void unwritable(const std::string& detail) {
    throw MessageCodingError(MessageCodingError::Step::encoding, detail);
}

[[noreturn]] void unreadable(const std::string& detail) {
    throw MessageCodingError(MessageCodingError::Step::decoding, detail);
}

// Does not return, so converters can end in a call to it without a return value. The key is the
// top-level field, even when the bad value sits deeper inside it.
[[noreturn]] void fail(const std::string& key, const char* expected) {
    unreadable("field \"" + key + "\": expected " + expected);
}

// --- encoding --------------------------------------------------------------------------------

template <typename T>
void put(OrderedJson& object, const char* key, const std::optional<T>& value) {
    // An ordered object appends new keys, so the order of the put calls is the order of the fields
    // in the text.
    if (value) object[key] = *value;
}

void putBytes(OrderedJson& object, const char* key, const std::optional<Bytes>& value) {
    if (value) object[key] = base64Encode(*value);
}

// --- decoding --------------------------------------------------------------------------------

std::string asString(const Json& value, const std::string& key) {
    if (!value.is_string()) fail(key, "a string");
    return value.get<std::string>();
}

bool asBool(const Json& value, const std::string& key) {
    if (!value.is_boolean()) fail(key, "true or false");
    return value.get<bool>();
}

// A literal beyond the range of a double (1e400) would be read as infinity, which no message can
// carry and which could not be written back.
double asDouble(const Json& value, const std::string& key) {
    if (!value.is_number()) fail(key, "a number");
    double number = value.get<double>();
    if (!std::isfinite(number)) fail(key, "a finite number");
    return number;
}

// A whole number written as 7 or 7.0 is accepted; 7.5, -1 and anything beyond 2^64 - 1 are not.
std::uint64_t asUnsigned(const Json& value, const std::string& key) {
    // This test must come first, because is_number_integer is also true for unsigned values. Read
    // as signed, a number from 2^63 up would turn negative and be refused.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        auto signedValue = value.get<std::int64_t>();
        if (signedValue >= 0) return static_cast<std::uint64_t>(signedValue);
    } else if (value.is_number_float()) {
        double d = value.get<double>();
        // The upper bound is 2^64 itself and exclusive, since 2^64 - 1 has no exact double. The
        // range is tested before the cast because casting a double outside the target range is
        // undefined behaviour.
        if (d >= 0 && d < 18446744073709551616.0 && std::floor(d) == d) return static_cast<std::uint64_t>(d);
    }
    fail(key, "a non-negative whole number below 2^64");
}

std::int64_t asSigned(const Json& value, const std::string& key) {
    if (value.is_number_unsigned()) {
        auto unsignedValue = value.get<std::uint64_t>();
        // 2^63 - 1 still fits; 2^63 falls through to the failure below.
        if (unsignedValue <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(unsignedValue);
    } else if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        double d = value.get<double>();
        // -2^63 is an exact double and a valid value, so the lower bound is inclusive, while 2^63
        // is one too many. -3.0 is read as -3, and -3.5 fails.
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && std::floor(d) == d) return static_cast<std::int64_t>(d);
    }
    fail(key, "a whole number");
}

Bytes asBytes(const Json& value, const std::string& key) {
    auto bytes = base64Decode(asString(value, key));
    if (!bytes) fail(key, "standard base64 text");
    return std::move(*bytes);
}

std::vector<std::string> asStrings(const Json& value, const std::string& key) {
    if (!value.is_array()) fail(key, "a list of strings");
    std::vector<std::string> out;
    out.reserve(value.size());
    // One element that is not a string, null included, fails the whole list.
    for (const auto& element : value) out.push_back(asString(element, key));
    return out;
}

// Reads an object as a map, running the same converter on each value. The entries end up sorted by
// name, whatever their order in the text. A null value inside the map is passed to the converter
// like any other; only a null for the whole field counts as absent.
template <typename T, typename Convert>
std::map<std::string, T> asMap(const Json& value, const std::string& key, Convert convert) {
    if (!value.is_object()) fail(key, "an object");
    std::map<std::string, T> out;
    for (const auto& [name, element] : value.items()) out.emplace(name, convert(element, key));
    return out;
}

// Finds a member of a nested object: name is the member, key the outer field used in the error. A
// permission without "talk" gives: field "permissions": expected talk. A null member is found and
// then refused by the caller's converter.
const Json& required(const Json& object, const char* name, const std::string& key) {
    auto found = object.find(name);
    if (found == object.end()) fail(key, name);
    return *found;
}

Membership asMembership(const Json& value, const std::string& key) {
    if (!value.is_object()) fail(key, "an object with \"listen\" and \"talk\"");
    return Membership{asBool(required(value, "listen", key), key), asBool(required(value, "talk", key), key)};
}

ChannelSet asChannelSet(const Json& value, const std::string& key) {
    if (!value.is_object()) fail(key, "an object with \"name\" and \"channels\"");
    return ChannelSet{asString(required(value, "name", key), key), asStrings(required(value, "channels", key), key)};
}

// Reads one optional field: a missing key and null both leave it absent.
template <typename T, typename Convert>
void take(const Json& object, const char* key, std::optional<T>& field, Convert convert) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return;
    // The converter throws before the assignment, so the field is either fully set or untouched.
    field = convert(*found, key);
}

}  // namespace

std::string encodeMessage(const Message& m) {
    // dump() writes NaN and infinity as null without an error, and decodeMessage would then refuse
    // the null gain. The check has to happen here, before the text exists.
    if (m.channelGains) {
        for (const auto& [channel, gain] : *m.channelGains) {
            if (!std::isfinite(gain)) unwritable("field \"channelGains\": the gain of \"" + channel + "\" is not finite");
        }
    }
    OrderedJson object = OrderedJson::object();
    object["type"] = m.type;
    put(object, "user", m.user);
    put(object, "key", m.key);
    put(object, "groups", m.groups);
    put(object, "users", m.users);
    if (m.permissions) {
        // Starting from an explicit empty object writes an empty map as {}. A default-constructed
        // value would be written as null, which the reader takes as absent.
        OrderedJson permissions = OrderedJson::object();
        // nlohmann turns a braced list of pairs that each start with a string into an object, so
        // each entry becomes {"listen": ..., "talk": ...}.
        for (const auto& [channel, rights] : *m.permissions) permissions[channel] = {{"listen", rights.listen}, {"talk", rights.talk}};
        object["permissions"] = std::move(permissions);
    }
    putBytes(object, "audio", m.audio);
    put(object, "channelGains", m.channelGains);
    put(object, "directAudio", m.directAudio);
    put(object, "error", m.error);
    put(object, "requestID", m.requestID);
    put(object, "online", m.online);
    put(object, "serverName", m.serverName);
    put(object, "protocolVersion", m.protocolVersion);
    put(object, "passwordLogin", m.passwordLogin);
    put(object, "priority", m.priority);
    put(object, "displayName", m.displayName);
    put(object, "displayNames", m.displayNames);
    put(object, "abbreviations", m.abbreviations);
    if (m.channelSets) {
        // An explicit array, so that an empty list of sets is written as [] and stays distinct
        // from an absent one.
        OrderedJson sets = OrderedJson::array();
        for (const auto& set : *m.channelSets) sets.push_back({{"name", set.name}, {"channels", set.channels}});
        object["channelSets"] = std::move(sets);
    }
    put(object, "admin", m.admin);
    put(object, "lockChannels", m.lockChannels);
    put(object, "lockSettings", m.lockSettings);
    putBytes(object, "opus", m.opus);
    put(object, "codecs", m.codecs);
    put(object, "tally", m.tally);
    put(object, "talent", m.talent);
    put(object, "program", m.program);
    put(object, "programFeeds", m.programFeeds);
    // Invalid UTF-8 is noticed only when the text is produced, not when the strings are stored in
    // the object, so only the dump needs the catch.
    try {
        return object.dump();
    } catch (const nlohmann::json::exception& e) {
        // Text that is not UTF-8 has no JSON form.
        unwritable(e.what());
    }
}

Message decodeMessage(std::string_view json) {
    Json object;
    try {
        object = parseJson(json);
    } catch (const nlohmann::json::exception& e) {
        // The detail is cut before the quoted input, so a peer's bytes do not reach the logs
        // through the error.
        unreadable(jsonErrorDetail(e));
    }
    if (!object.is_object()) unreadable("a message is a JSON object");
    auto type = object.find("type");
    // Stricter than the optional fields: a null type fails just as a missing one does.
    if (type == object.end() || !type->is_string()) unreadable("field \"type\": expected a string");

    Message m(type->get<std::string>());
    // Each call leaves its field empty or filled, and the first bad one throws and discards the
    // partly read message. The order of the calls only decides which of several bad fields is
    // reported.
    take(object, "user", m.user, asString);
    take(object, "key", m.key, asString);
    take(object, "groups", m.groups, asStrings);
    take(object, "users", m.users, asStrings);
    take(object, "permissions", m.permissions, [](const Json& v, const std::string& k) { return asMap<Membership>(v, k, asMembership); });
    take(object, "audio", m.audio, asBytes);
    take(object, "channelGains", m.channelGains, [](const Json& v, const std::string& k) { return asMap<double>(v, k, asDouble); });
    take(object, "directAudio", m.directAudio, asBool);
    take(object, "error", m.error, asString);
    take(object, "requestID", m.requestID, asUnsigned);
    take(object, "online", m.online, asStrings);
    take(object, "serverName", m.serverName, asString);
    // Signed, so a negative version is read as it stands, whereas a negative requestID fails the
    // message.
    take(object, "protocolVersion", m.protocolVersion, asSigned);
    take(object, "passwordLogin", m.passwordLogin, asBool);
    take(object, "priority", m.priority, asBool);
    take(object, "displayName", m.displayName, asString);
    take(object, "displayNames", m.displayNames, [](const Json& v, const std::string& k) { return asMap<std::string>(v, k, asString); });
    take(object, "abbreviations", m.abbreviations, [](const Json& v, const std::string& k) { return asMap<std::string>(v, k, asString); });
    // The sets keep their order from the text, and one malformed set fails the whole message.
    take(object, "channelSets", m.channelSets, [](const Json& v, const std::string& k) {
        if (!v.is_array()) fail(k, "a list of channel sets");
        std::vector<ChannelSet> sets;
        for (const auto& element : v) sets.push_back(asChannelSet(element, k));
        return sets;
    });
    take(object, "admin", m.admin, asBool);
    take(object, "lockChannels", m.lockChannels, asBool);
    take(object, "lockSettings", m.lockSettings, asBool);
    take(object, "opus", m.opus, asBytes);
    take(object, "codecs", m.codecs, asStrings);
    take(object, "tally", m.tally, asString);
    take(object, "talent", m.talent, asBool);
    take(object, "program", m.program, asString);
    take(object, "programFeeds", m.programFeeds, asStrings);
    return m;
}

}  // namespace veltrano
