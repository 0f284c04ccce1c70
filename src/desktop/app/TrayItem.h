#pragma once

#include <QSystemTrayIcon>

#include "app/AppRole.h"

class QMenu;

namespace veltrano {

class MainWindow;

// The tray item: the role's icon and label, the menu it is given, and the way back to the main
// window. At login the application may well come up before the desktop's tray, so the icon is put
// up whether a tray exists yet or not and docks in whichever tray appears, now or later; the window
// may be closed into the tray only while the icon sits in one.
class TrayItem {
public:
    TrayItem(AppRole role, MainWindow& window, QMenu& menu);
    ~TrayItem();
    TrayItem(const TrayItem&) = delete;
    TrayItem& operator=(const TrayItem&) = delete;

    // Whether the icon sits in a tray now, so that a window closed into it can be brought back.
    bool docked() const;

    QSystemTrayIcon& icon() { return icon_; }

private:
    MainWindow& window_;
    QSystemTrayIcon icon_;
};

// The tray item's icon: the theme's icon for the role's symbol, or a drawn one where the theme has none.
QIcon trayIcon(AppRole role);

}  // namespace veltrano
