/*
 * Manages one autostart desktop entry, treating the file itself as the only record of whether the
 * application starts with the session. status() parses the file and compares its Exec value with
 * the one execValue() builds for this executable; enable() consults status() before writing
 * text(), and disable() removes the file. Nothing is cached, so changes made by the desktop or the
 * user show up on the next call.
 */
#include "app/LoginItem.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <sstream>
#include <stdexcept>
#include <system_error>

#include "app/UserFolders.h"
#include "protocol/ApplicationIdentifier.h"
#include "protocol/AtomicFile.h"
#include "protocol/SystemErrorText.h"

namespace veltrano {

namespace {

// A desktop entry is a few hundred bytes; anything far larger is not ours.
constexpr std::size_t largestEntry = 64 * 1024;

constexpr const char* enableFailedText = "Não foi possível ativar o início com a sessão: ";
constexpr const char* disableFailedText = "Não foi possível desativar o início com a sessão: ";

// Carriage return is included because std::getline leaves it at the end of a line that closes with
// CR LF. Text made only of these characters gives an empty string.
std::string trimmedAscii(std::string text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// A string value of a desktop entry: backslash, line breaks and tabs escaped.
std::string escapedValue(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '\n': escaped += "\\n"; break;
        case '\t': escaped += "\\t"; break;
        case '\r': escaped += "\\r"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

}  // namespace

LoginItem::LoginItem(std::filesystem::path entry, std::filesystem::path executable, std::string name)
    : entry_(std::move(entry)), executable_(std::move(executable)), name_(std::move(name)) {}

LoginItem LoginItem::forRole(AppRole role) {
    const std::filesystem::path config = userConfigFolder().value_or(
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString());
    const std::string file = std::string(applicationIdentifier) + "." + toString(role) + ".desktop";
    std::filesystem::path executable = QCoreApplication::applicationFilePath().toStdString();
    // Qt's answer can be empty, and an entry with an empty program would start nothing.
    if (executable.empty()) executable = executableFolder() / "veltrano";
    return LoginItem(config / "autostart" / file, std::move(executable), title(role));
}

std::string LoginItem::execValue() const {
    // The program as one quoted argument: inside the quotes `"`, `` ` ``, `$` and `\` take a
    // backslash, "%" is doubled (field codes), and the whole is then escaped as a string value.
    const std::string path = executable_.string();
    // This is the one kind of path refused here, and status() relies on the exception being a
    // std::runtime_error.
    if (path.find_first_of("\n\r") != std::string::npos) {
        throw std::runtime_error(std::string(enableFailedText) + "o caminho do aplicativo contém uma quebra de linha.");
    }
    std::string quoted = "\"";
    for (char c : path) {
        // Two layers of escaping follow each other: /opt/a$b first becomes "/opt/a\$b", then
        // escapedValue() doubles the backslash to give "/opt/a\\$b". A percent sign is only
        // doubled, so 50% becomes 50%%.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return escapedValue(quoted);
}

std::string LoginItem::text() const {
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=" << escapedValue(name_) << "\n"
         << "Exec=" << execValue() << "\n"
         << "Terminal=false\n"
         << "X-GNOME-Autostart-enabled=true\n";
    return text.str();
}

LoginItem::Status LoginItem::status() const {
    std::string contents;
    try {
        // A missing or unreadable entry raises std::system_error, which is reported as not
        // registered instead of reaching the caller.
        contents = readFile(entry_, largestEntry);
    } catch (const std::system_error&) {
        return Status::notRegistered;
    }
    std::string exec;
    bool turnedOff = false;
    bool inEntry = false;
    std::istringstream lines(contents);
    for (std::string line; std::getline(lines, line);) {
        line = trimmedAscii(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Keys count only inside the main group; an Exec line under another group, such as a
            // desktop action, is skipped.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        // The split is at the first equals sign, so a value may contain more of them. If a key is
        // repeated, the last Exec wins, while a single switch-off is enough to set turnedOff.
        const auto equals = line.find('=');
        if (!inEntry || equals == std::string::npos) continue;
        const std::string key = trimmedAscii(line.substr(0, equals));
        const std::string value = trimmedAscii(line.substr(equals + 1));
        if (key == "Exec") exec = value;
        if (key == "Hidden" && value == "true") turnedOff = true;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") turnedOff = true;
    }
    try {
        // The stored text is compared still escaped, so an entry that quotes the same program
        // differently does not match. This test comes before turnedOff is considered: a disabled
        // entry for another executable is notRegistered, and enable() will overwrite it.
        if (exec != execValue()) return Status::notRegistered;
    } catch (const std::runtime_error&) {
        return Status::notRegistered;
    }
    return turnedOff ? Status::requiresApproval : Status::enabled;
}

void LoginItem::enable() {
    if (status() == Status::requiresApproval) return;
    // Built before the disk is touched, so a path that execValue() refuses throws without leaving
    // a new folder behind.
    const std::string contents = text();
    const auto folder = entry_.parent_path();
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        // Each step runs only if the one before succeeded, which keeps the first error for the
        // message. Only the last folder gets owner-only permissions; a folder that already exists
        // keeps its own.
        std::filesystem::create_directories(folder.parent_path(), error);
        if (!error) std::filesystem::create_directory(folder, error);
        // A folder we create holds what starts with the session: nobody else writes in it.
        if (!error) std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
        if (error) throw std::runtime_error(enableFailedText + systemErrorText(error) + ".");
    }
    try {
        writeFileAtomically(entry_, contents);
    } catch (const std::system_error& failure) {
        throw std::runtime_error(enableFailedText + systemErrorText(failure.code()) + ".");
    }
}

void LoginItem::disable() {
    std::error_code error;
    // For a missing file remove() returns false and leaves the error code clear, so only real
    // failures throw.
    std::filesystem::remove(entry_, error);
    if (error) throw std::runtime_error(disableFailedText + systemErrorText(error) + ".");
}

}  // namespace veltrano
