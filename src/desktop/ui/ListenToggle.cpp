/*
 * Draws a pill and sorts mouse input into taps and long presses. A left press starts a one-shot
 * timer; if it runs out, onLongPress fires, and otherwise a release inside the widget fires onTap.
 * Both outcomes depend on pressed_ and longPressed_, which cancel() resets after a release, on
 * hiding and on becoming unusable.
 */
#include "ui/ListenToggle.h"

#include <QMouseEvent>
#include <QPainter>

#include <utility>

#include "ui/AccessibleControls.h"

namespace veltrano {

namespace {

constexpr double unusableOpacity = 0.4;

}  // namespace

ListenToggle::ListenToggle(QWidget* parent) : QWidget(parent) {
    installAccessibleControls();
    setObjectName("listenToggle");
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    longPress_.setSingleShot(true);
    longPress_.setInterval(longPressMilliseconds);
    connect(&longPress_, &QTimer::timeout, this, [this] {
        if (!pressed_) return;
        // Set before the callback, so the release that follows is no longer taken for a tap.
        longPressed_ = true;
        if (onLongPress) onLongPress();
    });
}

void ListenToggle::setLook(PillLook look) {
    const PillLook before = std::exchange(look_, std::move(look));
    announceSwitch(*this, before, look_);
    update();
}

void ListenToggle::setUsable(bool usable) {
    if (usable_ == usable) return;
    usable_ = usable;
    setAttribute(Qt::WA_TransparentForMouseEvents, !usable);
    // The release of a press in progress may no longer arrive here, so the press is dropped now.
    if (!usable) cancel();
    update();
}

QSize ListenToggle::sizeHint() const { return {60, pillHeight()}; }
QSize ListenToggle::minimumSizeHint() const { return {40, pillHeight()}; }

void ListenToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!usable_) painter.setOpacity(unusableOpacity);
    paintPill(painter, QRectF(rect()), look_);
}

void ListenToggle::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton || !usable_) return;
    pressed_ = true;
    longPressed_ = false;
    origin_ = event->position().toPoint();
    longPress_.start();
}

void ListenToggle::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!pressed_ || !longPress_.isActive()) return;
    // Distances are compared as squares: a move of 6 and 8 pixels gives 100, still within the
    // slack of 10, while 7 and 8 gives 113 and stops the timer.
    const QPoint moved = event->position().toPoint() - origin_;
    // A hand that wanders is not holding still: no long press, though a release here still clicks.
    if (moved.x() * moved.x() + moved.y() * moved.y() > longPressSlack * longPressSlack) longPress_.stop();
}

void ListenToggle::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton || !pressed_) return;
    // Worked out before cancel(), which clears longPressed_.
    const bool tap = !longPressed_ && rect().contains(event->position().toPoint());
    cancel();
    if (tap && onTap) onTap();
}

void ListenToggle::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    cancel();
}

void ListenToggle::cancel() {
    pressed_ = false;
    longPressed_ = false;
    longPress_.stop();
}

}  // namespace veltrano
