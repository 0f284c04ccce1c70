/*
 * Finds the user's home, data and configuration folders, and creates or tightens folders so that
 * only their owner can use them. The data and configuration lookups try their own variable first
 * and then build on the home lookup, which itself falls back to the user database. Nothing is
 * cached, so a changed environment shows at the next call. Creating a private folder runs in a
 * fixed order: parents, the folder itself, opening it, the owner check, then the mode.
 */
#include "app/UserFolders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace veltrano {

namespace {

// An unset, empty or relative value counts as absent, so the caller moves on to its next source.
std::optional<std::filesystem::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value && *value == '/') return std::filesystem::path(value);
    return std::nullopt;
}

[[noreturn]] void fail(const std::filesystem::path& path, int error) {
    throw std::system_error(error, std::generic_category(), path.string());
}

// Creates the missing folders above `folder`, each 0700: what XDG asks of the folders it names.
void makeParents(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    // Climbs to the nearest existing ancestor: for /home/u/.local/share/x with only /home/u
    // present, it collects share, then .local.
    for (auto parent = folder.parent_path(); !parent.empty() && parent != parent.parent_path();
         parent = parent.parent_path()) {
        struct stat info {};
        if (::stat(parent.c_str(), &info) == 0) break;
        if (errno != ENOENT) fail(parent, errno);
        missing.push_back(parent);
    }
    // Outermost first, since mkdir creates a single level; EEXIST means another process made it
    // meanwhile.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), S_IRWXU) != 0 && errno != EEXIST) fail(*it, errno);
    }
}

}  // namespace

FolderRefused::FolderRefused(const std::filesystem::path& folder)
    : std::runtime_error("A pasta " + folder.string() +
                         " não pertence a este usuário ou é um atalho; o aplicativo não a usa.") {}

std::optional<std::filesystem::path> userHome() {
    if (auto home = absoluteVariable("HOME")) return home;
    // The user database, not the environment: the account's own home, whatever started us.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A missing entry also returns 0, with `found` left null.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/') {
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> userDataFolder() {
    if (auto xdg = absoluteVariable("XDG_DATA_HOME")) return xdg;
    if (auto home = userHome()) return *home / ".local" / "share";
    return std::nullopt;
}

std::optional<std::filesystem::path> userConfigFolder() {
    if (auto xdg = absoluteVariable("XDG_CONFIG_HOME")) return xdg;
    if (auto home = userHome()) return *home / ".config";
    return std::nullopt;
}

void makePrivateFolder(const std::filesystem::path& folder) {
    makeParents(folder);
    // EEXIST also covers a file or link at this path; the open below tells them apart.
    if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) fail(folder, errno);
    // Checked and narrowed through one descriptor opened without following a link, so that what is
    // checked is what is changed.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) throw FolderRefused(folder);
        fail(folder, errno);
    }
    struct stat info {};
    const bool statted = ::fstat(fd, &info) == 0;
    // Kept before close(), which may overwrite errno.
    const int statError = errno;
    if (!statted) {
        ::close(fd);
        fail(folder, statError);
    }
    if (info.st_uid != ::geteuid()) {
        ::close(fd);
        throw FolderRefused(folder);
    }
    if (const auto narrowing = narrowToOwner(fd, info, S_IRWXU)) {
        ::close(fd);
        fail(folder, narrowing.value());
    }
    ::close(fd);
}

std::error_code narrowToOwner(int fd, const struct stat& info, mode_t ownerMode) {
    // 0755 has group and other bits, so it becomes `ownerMode`; 0500 has none and stays as it is.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) == 0) return {};
    if (::fchmod(fd, ownerMode) != 0) return std::error_code(errno, std::generic_category());
    return {};
}

bool isOwnFolder(const std::filesystem::path& folder) {
    struct stat info {};
    // lstat does not follow links, so a link to an own folder gives false.
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

}  // namespace veltrano
