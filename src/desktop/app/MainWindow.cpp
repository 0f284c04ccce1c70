#include "app/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeySequence>
#include <QSystemTrayIcon>

namespace veltrano {

MainWindow::MainWindow(const std::string& title, QWidget* parent)
    : QMainWindow(parent), trayAvailable([] { return QSystemTrayIcon::isSystemTrayAvailable(); }) {
    setObjectName(identifier);
    setWindowTitle(QString::fromStdString(title));
    setMinimumSize(minimumWidth, minimumHeight);
    setCentralWidget(new QWidget(this));

    auto* quit = new QAction(this);
    // Ctrl+Q itself: the platform's standard quit key is empty where no desktop theme is loaded.
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::WindowShortcut);
    // exit, not quit: quit first asks every window to close, and a window that only minimises
    // itself (no tray) would turn the request down.
    connect(quit, &QAction::triggered, qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    addAction(quit);
}

void MainWindow::bringForward() {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (trayAvailable && trayAvailable()) {
        event->accept();
        return;
    }
    event->ignore();
    showMinimized();
}

}  // namespace veltrano
