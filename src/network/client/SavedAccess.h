#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

class QObject;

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
// `readLater` and `saveLater` return at once and answer on a later turn of the caller's event loop.
// The others (`save`, `read`, `remove` and the text items' calls) are synchronous: they spin a local
// event loop until the keychain answers, so they need a QCoreApplication and must be made from a
// thread that runs no other time-critical work (the tests, never the application's main thread).
namespace SavedAccess {

// What the keychain answered to a read.
struct ReadAnswer {
    // The item's data; nothing when there is no such item or it could not be read.
    std::optional<std::string> data;
    // Why the item could not be read: the keychain refused (a locked keyring whose prompt was
    // cancelled) or did not answer in time. Nothing for a missing item and for a session without a
    // keychain, which hold nothing to read.
    std::optional<SavedAccessError> failure;
};

// Asks the keychain for the item of `service` and `account` and returns at once: `done` is called
// once, on the thread of `context` (which runs an event loop), with the keychain's answer, or with
// a failure once `limit` has passed without one; never after `context` is gone. A locked keyring
// answers only once its unlock prompt is: the limit is the operator's time to answer it, and an
// answer that comes after it is dropped.
void readLater(const std::string& service, const std::string& account, std::chrono::milliseconds limit, QObject& context,
               std::function<void(ReadAnswer)> done);
// How an item's data is kept: as the bytes given, or as text the desktop's own keyring tools show as
// it is (UTF-8).
enum class DataForm { bytes, text };

// Asks the keychain to replace the item's data (creating the item when missing) and returns at
// once: `done` is called once, as with readLater, with nothing when the data was kept, else with
// the refusal, or the keychain's silence past `limit` (a locked keyring asks for its password
// first). A write the keychain answers after the limit may still have been kept.
void saveLater(const std::string& service, const std::string& account, const std::string& data, DataForm form,
               std::chrono::milliseconds limit, QObject& context, std::function<void(std::optional<SavedAccessError>)> done);

// The data of an item read as JSON; nothing when it is not JSON.
std::optional<nlohmann::json> parsed(const std::string& data);
// Why a read that waited `limit` for the keychain in vain failed, in short Portuguese: the limit in
// whole minutes from one minute on, else in seconds.
std::string unansweredReason(std::chrono::milliseconds limit);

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
