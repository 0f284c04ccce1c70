#pragma once

#include <QApplication>
#include <QMenu>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppRole.h"
#include "app/CommandLineModes.h"
#include "app/MainWindow.h"
#include "app/TrayItem.h"
#include "app/VeltranoModel.h"

namespace veltrano {

// The process entry: reads the arguments before Qt sees them, runs a command-line mode when one
// applies (no model, no window, no settings, no display), and otherwise starts the application: the
// model, created once on first need, the main window and the tray item. Closing the last window
// does not quit; the tray menu, Ctrl+Q, the session's end or SIGTERM, SIGINT and SIGHUP do, all
// the same way.
class VeltranoApp {
public:
    // The environment variable naming a PNG file that receives an image of the main window once it
    // is up (how to see an application started under a virtual display).
    static constexpr const char* screenshotVariable = "VELTRANO_SCREENSHOT";

    VeltranoApp(int& argc, char** argv, CommandLineServices services);
    ~VeltranoApp();
    VeltranoApp(const VeltranoApp&) = delete;
    VeltranoApp& operator=(const VeltranoApp&) = delete;

    // The process's exit status: a mode's, or the application's once it quits.
    int exec();

    // The application object's policy: closing the last window does not quit, and Qt's own texts
    // are Brazilian Portuguese.
    static void prepare(QApplication& application);
    // Loads Qt's Brazilian Portuguese catalogue; false when the system has none.
    static bool installQtTranslations(QApplication& application);

    // What the main window shows, made once the application object and the model exist (the
    // operator window's views, which this folder may not use itself). Without one the window is empty.
    using WindowContent = std::function<QWidget*(VeltranoModel& model, MainWindow& window)>;
    void setWindowContent(WindowContent content) { windowContent_ = std::move(content); }
    // What the tray icon's menu holds, filled once the window exists (the operator window's menu).
    // Without one the menu is empty.
    using TrayContent = std::function<void(VeltranoModel& model, MainWindow& window, QMenu& menu)>;
    void setTrayContent(TrayContent content) { trayContent_ = std::move(content); }

private:
    int runMode(const CommandLine& command);
    void buildScenes();
    VeltranoModel& model();
    void writeScreenshotWhenShown(const QString& path);

    int& argc_;
    char** argv_;
    std::vector<std::string> arguments_;
    CommandLineServices services_;

    std::unique_ptr<QApplication> application_;
    std::function<std::unique_ptr<VeltranoModel>()> modelFactory_;
    std::unique_ptr<VeltranoModel> model_;
    std::unique_ptr<MainWindow> window_;
    WindowContent windowContent_;
    TrayContent trayContent_;
    std::unique_ptr<QMenu> trayMenu_;
    std::unique_ptr<TrayItem> tray_;
};

}  // namespace veltrano
