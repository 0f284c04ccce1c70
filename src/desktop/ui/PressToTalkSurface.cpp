#include "ui/PressToTalkSurface.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "style/SoftControls.h"

namespace veltrano {

namespace {

// Assistive technologies see the surface as a button, not as an empty pane.
QAccessibleInterface* accessibleSurface(const QString& className, QObject* object) {
    if (className != QLatin1String("veltrano::PressToTalkSurface") || !object || !object->isWidgetType()) return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Button,
                                 QString::fromUtf8(PressToTalkSurface::accessibleLabel));
}

void installAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(accessibleSurface);
        return true;
    }();
    (void)installed;
}

}  // namespace

PressToTalkSurface::PressToTalkSurface(QWidget* parent) : QWidget(parent) {
    installAccessibility();
    setObjectName("PressToTalkSurface");
    // No focus until an owner enables it.
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QString::fromUtf8(accessibleLabel));
    // Draws nothing: the control under it shows through.
    setAttribute(Qt::WA_NoSystemBackground);
    focusObserver_ = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) release();
    });
    if (parent) {
        parent->installEventFilter(this);
        followParent();
    }
}

PressToTalkSurface::~PressToTalkSurface() {
    QObject::disconnect(focusObserver_);
    // Removing the control while it is held still ends the press.
    release();
}

void PressToTalkSurface::updateSurface(bool enabled, std::function<void()> onDown, std::function<void()> onUp,
                                       std::function<void()> onLatch) {
    down_ = std::move(onDown);
    up_ = std::move(onUp);
    latch_ = std::move(onLatch);
    if (!enabled && pressed_) {
        pressed_ = false;
        if (up_) up_();
    }
    if (enabled != enabled_) {
        // A control that cannot be pressed is passed over by the keyboard; one that had the focus
        // hands it on.
        setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
        if (!enabled && hasFocus()) focusNextChild();
    }
    enabled_ = enabled;
}

void PressToTalkSurface::setFocusRounding(double radius) {
    focusRounding_ = radius;
    update();
}

void PressToTalkSurface::paintEvent(QPaintEvent*) {
    if (!SoftControls::showsKeyboardFocus(*this)) return;
    QPainter painter(this);
    SoftControls::drawFocusRing(painter, QRectF(rect()), focusRounding_);
}

void PressToTalkSurface::press(bool latching) {
    if (!enabled_ || pressed_) return;
    // Held before the callback runs: a double click without a latch still ends with one release.
    pressed_ = true;
    if (latching) {
        if (latch_) latch_();
    } else if (down_) {
        down_();
    }
}

void PressToTalkSurface::release() {
    if (!pressed_) return;
    pressed_ = false;
    if (up_) up_();
}

void PressToTalkSurface::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    // Space then works on the control last clicked, and losing the focus later ends its press.
    if (enabled_) setFocus(Qt::MouseFocusReason);
    press(false);
}

void PressToTalkSurface::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    if (enabled_) setFocus(Qt::MouseFocusReason);
    press(true);
}

void PressToTalkSurface::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton) release();
}

void PressToTalkSurface::keyPressEvent(QKeyEvent* event) {
    // Every key is taken here: none reaches the controls behind the surface.
    event->accept();
    if (event->key() == Qt::Key_Space) {
        if (!event->isAutoRepeat()) press(false);
    } else if (event->key() == Qt::Key_Escape) {
        release();
    }
}

void PressToTalkSurface::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
    // The window system repeats a held key as release and press pairs marked as repeats: only the
    // real release ends the press.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) release();
}

void PressToTalkSurface::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    release();
}

void PressToTalkSurface::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    release();
}

bool PressToTalkSurface::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) followParent();
    return QWidget::eventFilter(watched, event);
}

void PressToTalkSurface::followParent() {
    if (!parentWidget()) return;
    setGeometry(parentWidget()->rect());
    raise();
}

}  // namespace veltrano
