#pragma once

#include <QObject>

#include <functional>
#include <optional>

#include "app/AppRole.h"

class QAction;
class QMenu;

namespace veltrano {

class VeltranoModel;

// The tray icon's menu: the instance's state at a glance, the way back to the main window, connect
// or disconnect (or start and stop the central), end a transmission, the settings tabs, save, and
// quit. It fills the menu it is given once and keeps every entry current from the model; its
// actions call one model operation each.
class DesktopMenu : public QObject {
public:
    // `openWindow` brings up the main window when no window of the application can be brought
    // forward (it was closed).
    DesktopMenu(VeltranoModel& model, QMenu& menu, std::function<void()> openWindow, QObject* parent = nullptr);

    void refresh();
    // Brings the application's window forward: the first main window that is shown or minimised
    // (never a dialog), else the one `openWindow` brings up.
    void show();

    // Whether the instance counts as online: the central running for a server, the session for others.
    static bool online(AppRole role, bool centralRunning, bool connected);

    // The entries, for the tests: each is an action of the menu (or of its "Settings" submenu).
    QAction& roleTitle() { return *title_; }
    QAction& state() { return *state_; }
    QAction& internet() { return *internet_; }
    QAction& transmission() { return *transmission_; }
    QAction& showEntry() { return *show_; }
    QAction& hideEntry() { return *hide_; }
    QAction& connection() { return *connection_; }
    QAction& endTransmission() { return *endTransmission_; }
    QMenu& settings() { return *settings_; }
    QAction& audioEntry() { return *audio_; }
    QAction& networkEntry() { return *network_; }
    QAction& levelsEntry() { return *levels_; }
    QAction& controlsEntry() { return *controls_; }
    QAction& usersEntry() { return *users_; }
    QAction& autoConnectEntry() { return *autoConnect_; }
    QAction& saveEntry() { return *save_; }
    QAction& quitEntry() { return *quit_; }

private:
    void openTab(int tab);
    void hideApplication();

    VeltranoModel& model_;
    std::function<void()> openWindow_;
    QAction* title_;
    QAction* state_;
    QAction* internet_;
    QAction* transmission_;
    QAction* show_;
    QAction* hide_;
    QAction* connection_;
    QAction* endTransmission_;
    QMenu* settings_;
    QAction* audio_;
    QAction* network_;
    QAction* levels_;
    QAction* controls_;
    QAction* users_;
    QAction* autoConnect_;
    QAction* save_;
    QAction* quit_;
    std::optional<bool> stateMark_;  // whether the state line's symbol is the online one
};

}  // namespace veltrano
