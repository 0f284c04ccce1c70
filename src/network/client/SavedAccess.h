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
    SavedAccessError(const std::string& text, int code, std::string reason, std::string detail = {})
        : std::runtime_error(text), code(code), reason(std::move(reason)), detail(std::move(detail)) {}

    int code = otherCode;  // the keychain's error code (QtKeychain's numbering)
    std::string reason;    // why, in short Portuguese
    std::string detail;    // the keychain's own words (English, technical): for the diagnostic log only

    static constexpr int otherCode = 7;  // also when the keychain never answered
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

// Items of another service that hold a text as its UTF-8 bytes (so the desktop's own keyring tools
// show it as it is). saveText replaces the item's data, creating the item when missing, and throws
// SavedAccessError (with code and reason) when the keychain refuses. readText gives nothing for a
// missing item, any keychain error, or data that is not valid UTF-8.
void saveText(const std::string& service, const std::string& account, const std::string& text);
std::optional<std::string> readText(const std::string& service, const std::string& account);
// Removes such an item; a missing item is not an error. Throws SavedAccessError.
void removeItem(const std::string& service, const std::string& account);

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
