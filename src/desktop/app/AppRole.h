#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veltrano {

// The part this process plays for its whole life: a central, a client, or both in one process.
enum class AppRole { server, client, combined };

// "server", "client", "combined".
const char* toString(AppRole role);
// Exactly the three raw values, case-sensitive; anything else is no role.
std::optional<AppRole> appRoleFrom(std::string_view text);

// The main window's title.
std::string title(AppRole role);
// The tray item's text and the freedesktop icon name standing for its symbol.
std::string trayLabel(AppRole role);
std::string trayIconName(AppRole role);

// The role file: "veltrano.role" in the executable's own folder. Lines of "key=value", blanks around
// key and value ignored, lines starting with "#" and lines without "=" skipped; the key "TOLVRole"
// names the role. One executable is packaged three times, each beside its own role file.
inline constexpr const char* roleFileName = "veltrano.role";
inline constexpr const char* roleKey = "TOLVRole";

// The role a role file gives: combined when the file is missing or unreadable, holds no "TOLVRole",
// or names anything but exactly "server" or "client".
AppRole roleFromFile(const std::filesystem::path& path);
// The value of "TOLVRole" in a role file's text, when it has one.
std::optional<std::string> roleValue(std::string_view fileText);

// The folder of the running executable (through /proc/self/exe, so before any Qt object exists).
std::filesystem::path executableFolder();

// The running process's role, read from its role file anew on every call; never cached, so the
// file decides even for a process started before it changed (the model copies it once).
AppRole currentRole();

}  // namespace veltrano
