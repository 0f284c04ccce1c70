/*
 * Paints a group box as a faint rounded plate with its title inside, and works out where title and
 * content go. labelRect() and contentsRect() start from the same padded rectangle and headline
 * font, and draw() writes the title into labelRect(), so all three have to keep to that font or
 * the title could run into the content.
 */
#include "style/SoftGroupBoxStyle.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyleOptionGroupBox>

#include "style/Palette.h"
#include "style/TextStyle.h"

namespace veltrano {

namespace {

constexpr double fillOpacity = 0.035;
constexpr double groupBorderOpacity = 0.06;

}  // namespace

QRect SoftGroupBoxStyle::labelRect(const QStyleOptionGroupBox& option) {
    if (option.text.isEmpty()) return {};
    const QFontMetrics metrics(textFont(TextStyle::headline));
    const QRect inner = option.rect.adjusted(padding, padding, -padding, -padding);
    // One pixel over the measured advance keeps a fitting title whole; a wider one is held to the
    // padded width and elided in draw().
    return {inner.left(), inner.top(), std::min(inner.width(), metrics.horizontalAdvance(option.text) + 1), metrics.height()};
}

QRect SoftGroupBoxStyle::contentsRect(const QStyleOptionGroupBox& option) {
    QRect inner = option.rect.adjusted(padding, padding, -padding, -padding);
    // With a headline height of 16, content starts 18 + 16 + 16 = 50 pixels down; without a title
    // it starts at 18.
    if (!option.text.isEmpty()) inner.setTop(inner.top() + QFontMetrics(textFont(TextStyle::headline)).height() + spacing);
    return inner;
}

void SoftGroupBoxStyle::draw(QPainter& painter, const QStyleOptionGroupBox& option, const QWidget*) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF plate = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors::withOpacity(Qt::white, fillOpacity));
    painter.drawRoundedRect(plate, cornerRadius, cornerRadius);
    painter.setPen(QPen(colors::withOpacity(Qt::white, groupBorderOpacity), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(plate.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
    if (!option.text.isEmpty()) {
        painter.setFont(textFont(TextStyle::headline));
        painter.setPen(option.state & QStyle::State_Enabled ? colors::primaryText() : colors::secondaryText());
        const QRect label = labelRect(option);
        painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(option.text, Qt::ElideRight, label.width()));
    }
    painter.restore();
}

}  // namespace veltrano
