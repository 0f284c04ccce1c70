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
    quit->setShortcut(QKeySequence::Quit);
    quit->setShortcutContext(Qt::WindowShortcut);
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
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
