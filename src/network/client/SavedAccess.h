#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>

namespace veltrano {

// A keychain refusal (no Secret Service, locked collection, ...). The text is Portuguese and ready
// for a status line; callers keep working without the saved value.
class SavedAccessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Values that must survive restarts but must not lie in plain files (the client's invitation holds
// its key), one keychain item per name under the service "<application identifier>.access".
// Calls are synchronous: they spin a local event loop until the keychain answers, so they need a
// QCoreApplication and must be made from a thread that runs no other time-critical work.
namespace SavedAccess {

inline constexpr const char* invitationName = "invitation";

std::string service();

// Replaces the item's data, creating the item when missing. Throws SavedAccessError; an existing
// item is then left as it was.
void save(const nlohmann::json& value, const std::string& name);

// Nothing for a missing item, any keychain error, or data that is not JSON.
std::optional<nlohmann::json> read(const std::string& name);

// Removes the item; a missing item is not an error. Throws SavedAccessError.
void remove(const std::string& name);

template <class T>
void saveValue(const T& value, const std::string& name) {
    save(nlohmann::json(value), name);
}

// Nothing also when the stored JSON is not a T.
template <class T>
std::optional<T> readValue(const std::string& name) {
    auto json = read(name);
    if (!json) return std::nullopt;
    try {
        return json->get<T>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace SavedAccess
}  // namespace veltrano
