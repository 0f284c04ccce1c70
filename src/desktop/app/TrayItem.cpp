#include "app/TrayItem.h"

#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include "app/MainWindow.h"

namespace veltrano {

QIcon trayIcon(AppRole role) {
    QIcon themed = QIcon::fromTheme(QString::fromStdString(trayIconName(role)));
    if (!themed.isNull()) return themed;
    QPixmap drawn(32, 32);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(role == AppRole::server ? 0xE0A030 : 0x30A0E0));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(4, 4, 24, 24);
    return QIcon(drawn);
}

TrayItem::TrayItem(AppRole role, MainWindow& window, QMenu& menu) : window_(window), icon_(trayIcon(role)) {
    icon_.setToolTip(QString::fromStdString(trayLabel(role)));
    icon_.setContextMenu(&menu);
    QObject::connect(&icon_, &QSystemTrayIcon::activated, &window, [&window](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) window.bringForward();
    });
    // Put up whether a tray exists yet or not: Qt's X11 tray icon, once shown, docks in the tray
    // that announces itself (its manager taking the tray selection), now, later, or again after the
    // first one went away.
    icon_.show();
    window.trayAvailable = [this] { return docked(); };
}

TrayItem::~TrayItem() { window_.trayAvailable = nullptr; }

bool TrayItem::docked() const { return icon_.isVisible() && QSystemTrayIcon::isSystemTrayAvailable(); }

}  // namespace veltrano
