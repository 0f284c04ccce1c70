/*
 * Paints the line symbols of the administration views and builds the labels, fields, buttons and
 * list panels those views are put together from. A symbol is a set of vector strokes in one fixed
 * coordinate square, which adminIcon scales to the wanted size and renders once per pixel density;
 * symbolButton gets its picture that way. The label helpers build on each other, helpLabel
 * starting from textLabel and recolouring it through setColor. No state is kept between calls, and
 * a widget made here belongs to the parent passed in, by Qt's ownership rules.
 */
#include "admin/AdminWidgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "style/Palette.h"
#include "style/RoundedPanel.h"
#include "style/SoftStyle.h"

namespace veltrano {

namespace {

// Side of the square the symbol coordinates are written in. It is a qreal so that size / grid in
// adminIcon is not an integer division, which would give 0 for a 16 pixel icon.
constexpr qreal grid = 24;

// The width is in grid units, because the painter is already scaled: 1.8 on a 16 pixel icon comes
// out as 1.8 * 16 / 24 = 1.2 pixels.
QPen stroke(const QColor& color, qreal width) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Expects a painter already scaled to the grid, and leaves its pen, brush and composition mode
// changed, so use a fresh painter for each symbol.
void drawAdminSymbol(QPainter& painter, AdminSymbol symbol, const QColor& color) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    switch (symbol) {
    case AdminSymbol::xmarkCircleFill:
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QRectF(2, 2, 20, 20));
        // Clear mode erases to transparent instead of painting, so the cross becomes a hole in the
        // disc and whatever lies behind the icon shows through. The pen's black is therefore never
        // seen.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setPen(stroke(Qt::black, 2.4));
        painter.drawLine(QPointF(8.5, 8.5), QPointF(15.5, 15.5));
        painter.drawLine(QPointF(15.5, 8.5), QPointF(8.5, 15.5));
        return;
    case AdminSymbol::trash:
        painter.setPen(stroke(color, 1.8));
        painter.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
        painter.drawRoundedRect(QRectF(9, 3, 6, 3.5), 1, 1);
        painter.drawRoundedRect(QRectF(6, 6.5, 12, 14.5), 2, 2);
        painter.drawLine(QPointF(10, 10), QPointF(10, 17.5));
        painter.drawLine(QPointF(14, 10), QPointF(14, 17.5));
        return;
    case AdminSymbol::chevronUp:
        painter.setPen(stroke(color, 2.4));
        // The y axis points down, so the middle point at 9 is the tip above the two ends at 15.
        painter.drawPolyline(QPolygonF({QPointF(6, 15), QPointF(12, 9), QPointF(18, 15)}));
        return;
    case AdminSymbol::chevronDown:
        painter.setPen(stroke(color, 2.4));
        painter.drawPolyline(QPolygonF({QPointF(6, 9), QPointF(12, 15), QPointF(18, 9)}));
        return;
    case AdminSymbol::docOnDoc:
        painter.setPen(stroke(color, 1.8));
        painter.drawRoundedRect(QRectF(4, 3, 11, 14), 2, 2);
        painter.setBrush(QColor(0, 0, 0, 0));
        painter.drawRoundedRect(QRectF(9, 7, 11, 14), 2, 2);
        return;
    case AdminSymbol::qrcode: {
        painter.setPen(stroke(color, 1.8));
        for (const QPointF corner : {QPointF(3, 3), QPointF(14, 3), QPointF(3, 14)}) {
            painter.drawRect(QRectF(corner, QSizeF(7, 7)));
            // The 2-unit core is centred in its 7-unit frame: (7 - 2) / 2 = 2.5 from each edge.
            painter.fillRect(QRectF(corner + QPointF(2.5, 2.5), QSizeF(2, 2)), color);
        }
        for (const QPointF dot : {QPointF(14, 14), QPointF(18, 14), QPointF(16, 17), QPointF(14, 19), QPointF(19, 19)})
            painter.fillRect(QRectF(dot, QSizeF(2.5, 2.5)), color);
        return;
    }
    case AdminSymbol::camera:
        painter.setPen(stroke(color, 1.8));
        painter.drawRoundedRect(QRectF(3, 7, 18, 13), 2.5, 2.5);
        painter.drawLine(QPointF(8.5, 7), QPointF(10, 4.5));
        painter.drawLine(QPointF(10, 4.5), QPointF(14, 4.5));
        painter.drawLine(QPointF(14, 4.5), QPointF(15.5, 7));
        painter.drawEllipse(QPointF(12, 13.5), 3.8, 3.8);
        return;
    case AdminSymbol::handTap: {
        painter.setPen(stroke(color, 1.8));
        QPainterPath hand;
        hand.moveTo(10, 20);
        hand.lineTo(6.5, 14.5);
        hand.quadTo(6, 12.8, 7.8, 13.2);
        hand.lineTo(10, 15);
        hand.lineTo(10, 6);
        hand.quadTo(11.5, 4.2, 13, 6);
        hand.lineTo(13, 11);
        hand.lineTo(17.5, 12);
        hand.quadTo(19.5, 12.6, 19, 15);
        hand.lineTo(18, 20);
        painter.drawPath(hand);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock: this
        // arc starts at 20 degrees and spans 140, ending at 160, an arch over the fingertip.
        painter.drawArc(QRectF(7, 1.5, 9, 7), 20 * 16, 140 * 16);
        return;
    }
    }
}

}  // namespace

// `size` is in logical pixels. The icon carries a normal and a double density pixmap, so Qt can
// pick the one that suits the screen.
QIcon adminIcon(AdminSymbol symbol, const QColor& color, int size) {
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0}) {
        // For size 16 the second pass allocates 32 by 32 pixels. With the ratio set before the
        // painter opens, drawing still happens in 16 logical units, so the same scale serves both
        // passes.
        QPixmap pixmap(QSize(size, size) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        // A new pixmap has undefined contents, and the symbols cover only part of it.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.scale(size / grid, size / grid);
        drawAdminSymbol(painter, symbol, color);
        // Painting has to end before the icon takes the pixmap.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Starts from the widget's own palette, so its other roles survive. Labels draw with WindowText
// and text fields with Text, hence both; the colour applies to the disabled state too.
void setColor(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget.setPalette(palette);
}

QLabel* textLabel(const QString& text, TextStyle style, QWidget* parent, Weight weight) {
    auto* label = new QLabel(text, parent);
    // Names from a loaded file pass through here: never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(textFont(style, weight));
    return label;
}

// Wrapping is on by default; a caller that needs a single line turns it off afterwards.
QLabel* helpLabel(const QString& text, TextStyle style, QWidget* parent) {
    auto* label = textLabel(text, style, parent);
    label->setWordWrap(true);
    setColor(*label, colors::secondaryText());
    return label;
}

QLineEdit* roundedField(const QString& placeholder, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    // A placeholder goes once something is typed; the field keeps its name for a screen reader.
    if (!placeholder.isEmpty()) field->setAccessibleName(placeholder);
    applyRoundedField(*field);
    return field;
}

QPushButton* symbolButton(AdminSymbol symbol, const QColor& color, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setIcon(adminIcon(symbol, color));
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(26, 24);
    button->setCursor(Qt::PointingHandCursor);
    // Plain: no plate, only the symbol.
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0; }"));
    return button;
}

QCheckBox* hiddenLabelSwitch(const QString& accessibleName, QWidget* parent) {
    auto* toggle = new QCheckBox(parent);
    toggle->setAccessibleName(accessibleName);
    return toggle;
}

void drawKeyboardMark(QPainter& painter, const QRectF& control, qreal corner) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colors::talkColor(), 1.5));
    painter.setBrush(Qt::NoBrush);
    // The 1.5 wide line is centred on a rectangle grown by 1.5, so it covers 0.75 to 2.25 outside
    // the control, within keyboardMarkReach.
    painter.drawRoundedRect(control.adjusted(-1.5, -1.5, 1.5, 1.5), corner + 1, corner + 1);
    painter.restore();
}

// Nests a scroll area in the tinted panel and a content widget in the scroll area. `layout`
// receives the content's column, not the panel's own frame, so rows added to it scroll.
QWidget* listPanel(bool wide, QBoxLayout*& layout, QWidget* parent, int spacing, int padding) {
    auto* panel = new RoundedPanel(colors::withOpacity(Qt::black, 0.12), 10, parent);
    auto* frame = new QVBoxLayout(panel);
    frame->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(panel);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the viewport's size and grow with its rows; otherwise it would keep
    // the size it had when it was set.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(wide ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // The viewport paints its own background by default, which would hide the panel's tint.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);
    column->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(content);
    // Only after setWidget, which fills the content with the window colour, over the panel's tint.
    content->setAutoFillBackground(false);
    frame->addWidget(scroll);
    layout = column;
    return panel;
}

// Also safe for handlers on textEdited, which Qt emits for typing and not for setText.
void showText(QLineEdit& field, const QString& text) {
    if (field.text() != text) field.setText(text);
}

}  // namespace veltrano
