/*
 * Paints a circle that fills the widget's fixed square; setColor() asks for a repaint only when
 * the colour differs.
 */
#include "style/StatusDot.h"

#include <QPainter>

#include "style/Palette.h"

namespace veltrano {

StatusDot::StatusDot(int diameter, QWidget* parent) : QWidget(parent), color_(colors::gray()) {
    setFixedSize(diameter, diameter);
    // Clicks and hover pass to the widget underneath, so the dot can lie over a control.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void StatusDot::setColor(const QColor& color) {
    if (color_ == color) return;
    color_ = color;
    update();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(QRectF(rect()));
}

}  // namespace veltrano
