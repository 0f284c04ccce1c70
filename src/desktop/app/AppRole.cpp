/*
 * Turns a small key=value text beside the executable into one of three roles, and a role into its
 * texts and icon name. currentRole locates the folder, roleFromFile reads the file in it,
 * roleValue extracts the value and appRoleFrom matches it. Nothing is kept between these calls,
 * and a step that finds nothing usable falls back to combined.
 */
#include "app/AppRole.h"

#include <system_error>

#include "protocol/AtomicFile.h"

namespace veltrano {

namespace {

// The result views the caller's characters, so it must not outlive them; text of blanks alone
// gives an empty view.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// A role file is a handful of bytes; anything larger is not one.
constexpr std::size_t longestRoleFile = 4096;

}  // namespace

const char* toString(AppRole role) {
    switch (role) {
    case AppRole::server: return "server";
    case AppRole::client: return "client";
    case AppRole::combined: return "combined";
    }
    return "combined";
}

std::optional<AppRole> appRoleFrom(std::string_view text) {
    if (text == "server") return AppRole::server;
    if (text == "client") return AppRole::client;
    if (text == "combined") return AppRole::combined;
    return std::nullopt;
}

std::string title(AppRole role) {
    switch (role) {
    case AppRole::server: return "TOLV VELTRANO Server";
    case AppRole::client: return "TOLV VELTRANO Cliente";
    case AppRole::combined: break;
    }
    return "TOLV VELTRANO";
}

std::string trayLabel(AppRole role) { return role == AppRole::server ? "TOLV Server" : "TOLV"; }

std::string trayIconName(AppRole role) {
    return role == AppRole::server ? "network-wireless" : "audio-headphones";
}

// A repeated key overwrites the earlier value, so "TOLVRole=server" followed by "TOLVRole=client"
// gives "client". "TOLVRole=" gives an empty string, not nullopt.
std::optional<std::string> roleValue(std::string_view fileText) {
    std::optional<std::string> value;
    std::size_t start = 0;
    // With "a=b" no line feed is found: end becomes 3, start becomes 4 and the loop ends after
    // this one line.
    while (start <= fileText.size()) {
        std::size_t end = fileText.find('\n', start);
        if (end == std::string_view::npos) end = fileText.size();
        const std::string_view line = trimmed(fileText.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        // Splits at the first "=" only, so a value may itself contain one.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        if (trimmed(line.substr(0, equals)) == roleKey) value = std::string(trimmed(line.substr(equals + 1)));
    }
    return value;
}

AppRole roleFromFile(const std::filesystem::path& path) {
    // Read on the way to the first window: a FIFO or a device in the file's place is refused at
    // once rather than waited on.
    std::string text;
    try {
        // Only std::system_error is turned into combined below; an exception of another type
        // passes to the caller.
        text = readFile(path, longestRoleFile);
    } catch (const std::system_error&) {
        return AppRole::combined;
    }

    const auto value = roleValue(text);
    if (!value) return AppRole::combined;
    const auto role = appRoleFrom(*value);
    return role ? *role : AppRole::combined;
}

std::filesystem::path executableFolder() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return executable.parent_path();
}

AppRole currentRole() {
    const auto folder = executableFolder();
    // Joined to an empty folder, the file name alone would be a relative path, looked up in the
    // working directory.
    if (folder.empty()) return AppRole::combined;
    return roleFromFile(folder / roleFileName);
}

}  // namespace veltrano
