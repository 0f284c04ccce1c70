#pragma once

#include <QMainWindow>

#include <functional>

#include "app/AppRole.h"

namespace veltrano {

// The main window "main": the role's title, at least 960 by 720, the operator's content (set by
// the window's own code). Closing it leaves the application running in the tray; while no tray holds
// the icon, closing minimises it instead, since a hidden window could then never be reached again. The platform's quit shortcut (Ctrl+Q) quits the application from it.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr const char* identifier = "main";
    static constexpr int minimumWidth = 960;
    static constexpr int minimumHeight = 720;

    explicit MainWindow(const std::string& title, QWidget* parent = nullptr);

    // Whether a tray holds the application's icon, so that a closed window can be brought back
    // (QSystemTrayIcon's answer unless replaced; the tray item replaces it with its own).
    std::function<bool()> trayAvailable;

    // Shows the window, brought to the front and restored from minimised.
    void bringForward();

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace veltrano
