/*
 * Fills its whole area with one antialiased rounded rectangle without a border; the corners
 * outside the curve stay unpainted.
 */
#include "style/RoundedPanel.h"

#include <QPainter>

namespace veltrano {

RoundedPanel::RoundedPanel(QColor fill, qreal cornerRadius, QWidget* parent)
    : QWidget(parent), fill_(std::move(fill)), cornerRadius_(cornerRadius) {}

void RoundedPanel::setFill(const QColor& fill) {
    // An unchanged colour asks for no repaint.
    if (fill_ == fill) return;
    fill_ = fill;
    update();
}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_);
    painter.drawRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
}

}  // namespace veltrano
