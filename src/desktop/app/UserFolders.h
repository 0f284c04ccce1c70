#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace veltrano {

// Where the application keeps its files: only in folders of the user who runs it. A process
// started without HOME (a service, a cron job) takes the home of its account's entry in the user
// database, never the shared temporary folder, where another user could have laid out files,
// folders or links for it to trust.

// HOME when it is an absolute path, else the account's home; none when neither is known.
std::optional<std::filesystem::path> userHome();
// $XDG_DATA_HOME when absolute, else <home>/.local/share.
std::optional<std::filesystem::path> userDataFolder();
// $XDG_CONFIG_HOME when absolute, else <home>/.config.
std::optional<std::filesystem::path> userConfigFolder();

// A folder the application refuses to use: not a real folder of this user.
class FolderRefused : public std::runtime_error {
public:
    explicit FolderRefused(const std::filesystem::path& folder);
};

// Makes sure that `folder` is a private folder of this user: a real folder (not a symbolic link)
// owned by the user, readable by nobody else (wider bits are narrowed to 0700). A missing folder,
// and its missing parents, are created 0700. Throws FolderRefused for a folder of someone else or
// a link, std::system_error when it cannot be created or checked.
void makePrivateFolder(const std::filesystem::path& folder);

// Narrows the file or folder open on `fd`, which `info` (its fstat) describes, to `ownerMode` when
// anyone else may use it. Through the descriptor, so that what was checked is what is changed,
// whatever is put at its path meanwhile. The error when it could not be narrowed, else none.
std::error_code narrowToOwner(int fd, const struct stat& info, mode_t ownerMode);

// True when `folder` exists and is a real folder owned by this user (nothing is created or changed).
bool isOwnFolder(const std::filesystem::path& folder);

}  // namespace veltrano
