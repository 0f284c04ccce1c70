#include "style/WheelGuard.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPointer>
#include <QSlider>

namespace veltrano {

namespace {

// Scroll bars keep the wheel: turning it over one is scrolling.
bool guarded(const QObject* object) {
    return qobject_cast<const QSlider*>(object) != nullptr || qobject_cast<const QComboBox*>(object) != nullptr;
}

}  // namespace

bool WheelGuard::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Polish:
        // The application hands a wheel-focus widget the focus before any filter sees the wheel, so
        // the policy itself loses the wheel; click and keyboard focus stay.
        if (guarded(watched)) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->focusPolicy() == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
        }
        return false;
    case QEvent::Wheel:
        if (!guarded(watched) || static_cast<QWidget*>(watched)->hasFocus()) return false;
        // Ignored, the wheel goes on to the parents, up to the page's scroll area.
        event->ignore();
        return true;
    default: return false;
    }
}

void installWheelGuard() {
    // Goes with the application object it filters for.
    static QPointer<WheelGuard> installed;
    auto* application = qApp;
    if (!application || installed) return;
    installed = new WheelGuard(application);
    application->installEventFilter(installed);
}

}  // namespace veltrano
