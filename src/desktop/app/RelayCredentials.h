#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "client/SavedAccess.h"

namespace veltrano {

// The keychain refused to keep the relay administrator key. what() is a Portuguese text ready for a
// status line; `code` is the keychain's own error code.
class RelayCredentialsError : public std::runtime_error {
public:
    RelayCredentialsError(const std::string& text, int code) : std::runtime_error(text), code(code) {}
    int code;
};

// The relay administrator key (the host token), one keychain item per user: service
// "local.vezureraz.veltrano.relay", account "host", the key's UTF-8 bytes as data. `save` and `read`
// wait for the keychain on a local event loop; the model asks through SavedAccess::saveLater and
// readLater with this service instead, and reads the answers with `keyOf` and `refusedText`.
namespace RelayCredentials {

inline constexpr const char* service = "local.vezureraz.veltrano.relay";
inline constexpr const char* account = "host";

// Stores the key, replacing the one stored before. Throws RelayCredentialsError. `accountName` is
// the item's account: always `account` in the application, one of their own in tests.
void save(const std::string& key, const std::string& accountName = account);

// The stored key; nothing when there is none, the keychain is unavailable, or the data is not UTF-8.
std::optional<std::string> read(const std::string& accountName = account);

// The key in an item's data; nothing for no data or data that is not UTF-8.
std::optional<std::string> keyOf(const std::optional<std::string>& data);
// What the operator reads when the keychain did not keep the key.
std::string refusedText(const SavedAccessError& refusal);

}  // namespace RelayCredentials
}  // namespace veltrano
