#pragma once

#include <filesystem>
#include <string>

#include "app/AppRole.h"

namespace veltrano {

// Start at login through the desktop's autostart folder: one entry per role,
// "$XDG_CONFIG_HOME/autostart/br.com.tolv.veltrano.<role>.desktop", readable by the owner only, that
// starts this executable when the user's session begins. Every desktop that follows the XDG
// autostart rules (GNOME, KDE Plasma, Xfce, Cinnamon, MATE, LXQt) reads it.
class LoginItem {
public:
    // `requiresApproval`: our entry is there but the desktop's own start-up settings turned it off
    // ("Hidden" or "X-GNOME-Autostart-enabled=false"); only the user can turn it on again there.
    enum class Status { notRegistered, enabled, requiresApproval };

    LoginItem(std::filesystem::path entry, std::filesystem::path executable, std::string name);
    // The entry of `role` for the running executable.
    static LoginItem forRole(AppRole role);

    const std::filesystem::path& entry() const { return entry_; }

    // An entry that starts another executable (another copy of the application) counts as not
    // registered: it is not this copy that would open.
    Status status() const;
    // Writes the entry, unless the desktop has turned our entry off (the status then says so).
    // Throws std::runtime_error with a Portuguese text.
    void enable();
    // Removes the entry; a missing one is not an error. Throws std::runtime_error with a Portuguese text.
    void disable();

    // The entry's text: a desktop entry of type Application with the quoted executable.
    std::string text() const;

private:
    std::string execValue() const;

    std::filesystem::path entry_;
    std::filesystem::path executable_;
    std::string name_;
};

}  // namespace veltrano
