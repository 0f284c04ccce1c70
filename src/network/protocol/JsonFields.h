#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace veltrano::json_fields {

// Strict reading of stored and transmitted records: a required key must be present and not null,
// a value of the wrong kind fails the whole record (nlohmann's own conversion would silently wrap
// -1 into a port or cut 1.5 to 1), and an optional key that is missing or null is absent.

[[noreturn]] inline void fail(const std::string& what) {
    throw nlohmann::json::type_error::create(302, what, nullptr);
}

inline const nlohmann::json& object(const nlohmann::json& j) {
    if (!j.is_object()) fail("expected an object");
    return j;
}

// Integers in [T's range]; a JSON number with a fraction or out of range fails.
template <class T>
T integer(const nlohmann::json& j, const char* key) {
    if (j.is_number_unsigned()) {
        auto v = j.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(v);
    } else if (j.is_number_integer()) {
        auto v = j.get<std::int64_t>();
        if (v >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
            (v < 0 || static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
            return static_cast<T>(v);
    } else if (j.is_number_float()) {
        // 2.0 is a whole number written with a fraction part; it is accepted as 2.
        auto v = j.get<double>();
        if (std::isfinite(v) && std::trunc(v) == v && v >= static_cast<double>(std::numeric_limits<T>::min()) &&
            v <= static_cast<double>(std::numeric_limits<T>::max()))
            return static_cast<T>(v);
    }
    fail(std::string("\"") + key + "\" is not a whole number in range");
}

template <class T>
T convert(const nlohmann::json& j, const char* key) {
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        return integer<T>(j, key);
    } else {
        return j.get<T>();
    }
}

template <class T>
T required(const nlohmann::json& j, const char* key) {
    auto found = object(j).find(key);
    if (found == j.end() || found->is_null()) fail(std::string("missing \"") + key + "\"");
    return convert<T>(*found, key);
}

template <class T>
std::optional<T> optional(const nlohmann::json& j, const char* key) {
    auto found = object(j).find(key);
    if (found == j.end() || found->is_null()) return std::nullopt;
    return convert<T>(*found, key);
}

template <class T>
void put(nlohmann::json& j, const char* key, const std::optional<T>& value) {
    if (value) j[key] = *value;
}

}  // namespace veltrano::json_fields
