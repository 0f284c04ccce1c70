#pragma once

#include <QSettings>

#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

namespace veltrano {

// The per-user settings store: one INI file "br.com.tolv.veltrano.conf" in the user's configuration
// folder ($XDG_CONFIG_HOME, ~/.config when unset), keys exactly as below. The file holds the HTTP
// control token, so it is the owner's alone (0600) from its first byte, and an older file with
// wider bits is narrowed when opened (when that fails it is said, and no save writes into such a
// file). Every read is typed: a
// value of another type reads as the key's default, as an absent one does. The file keeps no types
// (everything is text in it), so a Boolean is the text "true" or "false" and an integer is decimal
// digits with an optional sign; values written in this process keep their type until reread.
class Settings {
public:
    static constexpr const char* startCentralOnOpen = "central.startOnOpen";  // Boolean, true
    static constexpr const char* autoConnect = "autoConnect.v06";             // Boolean, false
    static constexpr const char* inputDevice = "inputDevice.v06";             // text, empty
    static constexpr const char* outputDevice = "outputDevice.v06";           // text, empty
    static constexpr const char* inputChannel = "inputChannel.v06";           // integer, 1 (0 reads as 1)
    static constexpr const char* outputChannel = "outputChannel.v06";         // integer, 0
    static constexpr const char* audioLevelsPrefix = "audio.levels.v05.";     // + host:port.user, JSON
    static constexpr const char* shortcuts = "shortcuts.v03";                 // JSON list, empty
    static constexpr const char* hardware = "hardware.v03";                   // JSON list, empty
    static constexpr const char* controlToken = "control.token";              // text, none
    static constexpr const char* relayURL = "relay.url.v04";                  // text, empty
    static constexpr const char* relayWanted = "relay.wanted.v06";            // Boolean, false
    static constexpr const char* bridgeWanted = "bridge.wanted.v06";          // Boolean, false
    static constexpr const char* migration = "migration.v05";                 // Boolean, false
    static constexpr const char* controlPort = "control.port";                // copied by the migration only
    // The folder of the last file of each kind saved or opened through a dialog.
    static constexpr const char* centralFolder = "folders.central";           // text, empty
    static constexpr const char* invitationFolder = "folders.invitation";     // text, empty
    static constexpr const char* diagnosticFolder = "folders.diagnostic";     // text, empty
    // Where the user left the main window: its client area as "WIDTHxHEIGHT+X+Y" (WindowPlacement).
    static constexpr const char* mainWindowFrame = "window.main.frame";       // text, none

    // The user's store.
    Settings();
    // A store in the given INI file (tests, migrations).
    explicit Settings(const QString& file);
    // Writes what is still pending, as the store would, but owner-only.
    ~Settings();
    Settings(Settings&&) = default;
    Settings& operator=(Settings&&) = default;

    // Empty when the user has no configuration folder: nothing can then be saved.
    static QString defaultFile();

    bool contains(const char* key) const;
    void remove(const char* key);

    // The value when it is of the key's type, else `fallback`.
    bool boolean(const char* key, bool fallback) const;
    std::optional<bool> booleanIfPresent(const char* key) const;
    long long integer(const char* key, long long fallback) const;
    std::string text(const char* key, const std::string& fallback = {}) const;
    // JSON stored as its text; nothing when absent or not JSON.
    std::optional<nlohmann::json> json(const char* key) const;

    void setBoolean(const char* key, bool value);
    void setInteger(const char* key, long long value);
    void setText(const char* key, const std::string& value);
    void setJson(const char* key, const nlohmann::json& value);

    // The special reads of the model's start: "central.startOnOpen" is true unless it holds a
    // Boolean false; "inputChannel.v06" reads 1 for a stored 0 or an absent value.
    bool startCentralOnOpenValue() const;
    int inputChannelValue() const;
    int outputChannelValue() const;

    // Writes what is pending to the file. Nothing when it was written; otherwise the Portuguese
    // text of the failure, and the values stay pending for the next sync (and valid in this
    // process meanwhile).
    [[nodiscard]] std::optional<std::string> sync();

    // Why an existing file that others may read could not be narrowed when the store was opened;
    // nothing when it was narrowed or needed no narrowing.
    const std::optional<std::string>& openingFailure() const { return openingFailure_; }

    // Writes through the store directly are saved by the next sync, or when this object goes.
    QSettings& store() {
        dirty_ = true;
        return *store_;
    }

private:
    QVariant raw(const char* key) const;
    std::string narrowingFailure(const std::error_code& error) const;

    QString file_;
    std::unique_ptr<QSettings> store_;
    bool dirty_ = false;  // something was written since the last sync
    std::optional<std::string> openingFailure_;
};

}  // namespace veltrano
