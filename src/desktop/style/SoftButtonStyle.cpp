/*
 * Measures and paints push buttons with an optional symbol before the text. Kind and symbol are
 * kept as dynamic properties on the button, where sizeAround() and draw() both read them, so the
 * room asked for and the picture drawn follow the same values. Change them through setKind() and
 * setSymbol(), which also ask for a new layout and a repaint; setting the property alone does
 * neither here.
 */
#include "style/SoftButtonStyle.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QVariant>
#include <QWidget>

#include "style/Icons.h"
#include "style/Palette.h"
#include "style/SoftControls.h"

namespace veltrano {

namespace {

constexpr double pressedFill = 0.13;
constexpr double restingFill = 0.055;
constexpr double buttonBorderOpacity = 0.07;
constexpr double buttonDisabledOpacity = 0.5;

// Empty for no widget and for a button without a kind, which draw() treats as the plain look.
QString kindOf(const QWidget* widget) {
    return widget ? widget->property(SoftButtonStyle::kindProperty).toString() : QString();
}

int verticalPaddingOf(const QWidget* widget) {
    return kindOf(widget) == "compact" ? SoftButtonStyle::compactVerticalPadding : SoftButtonStyle::verticalPadding;
}

Symbol symbolOf(const QWidget* widget) {
    if (!widget) return Symbol::none;
    const QVariant value = widget->property(SoftButtonStyle::symbolProperty);
    return value.isValid() ? static_cast<Symbol>(value.toInt()) : Symbol::none;
}

}  // namespace

void SoftButtonStyle::setSymbol(QWidget& button, Symbol symbol) {
    if (symbolOf(&button) == symbol) return;
    button.setProperty(symbolProperty, static_cast<int>(symbol));
    // A symbol changes the width the button needs, so a repaint alone would leave the old size.
    button.updateGeometry();
    button.update();
}

void SoftButtonStyle::setKind(QWidget& button, const char* kind) {
    if (kindOf(&button) == QString::fromUtf8(kind)) return;
    button.setProperty(kindProperty, QString::fromUtf8(kind));
    // "compact" has its own vertical padding, so the kind can change the height.
    button.updateGeometry();
    button.update();
}

QSize SoftButtonStyle::sizeAround(QSize contents, const QWidget* widget) {
    // A button measures a stand-in text when it has none: a symbol alone needs only its own width.
    const auto* button = qobject_cast<const QAbstractButton*>(widget);
    const bool textless = button && button->text().isEmpty();
    int width = (textless ? 0 : contents.width()) + 2 * horizontalPadding;
    // The spacing counts only between a symbol and a text.
    if (symbolOf(widget) != Symbol::none) width += symbolSize + (textless ? 0 : symbolSpacing);
    // The symbol's height is the least, even without a symbol, so buttons of a small font are
    // equally high with and without one.
    return {width, std::max(contents.height(), symbolSize) + 2 * verticalPaddingOf(widget)};
}

void SoftButtonStyle::draw(QPainter& painter, const QStyleOptionButton& option, const QWidget* widget) {
    const bool enabled = option.state & QStyle::State_Enabled;
    // A checked button keeps the look of one held down.
    const bool pressed = option.state & (QStyle::State_Sunken | QStyle::State_On);
    const QString kind = kindOf(widget);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Applies to everything drawn until restore(): plate, border, symbol and text.
    painter.setOpacity(enabled ? 1.0 : buttonDisabledOpacity);

    const QRectF plate = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = colors::withOpacity(Qt::white, pressed ? pressedFill : restingFill);
    QColor label = enabled ? colors::talkColor() : colors::secondaryText();
    // A named kind wins over the default-button look, which only a button without a kind can get.
    // "compact" has no branch and keeps the plain colours. The prominent kinds leave the label
    // white even when disabled, so there the dimming comes from the opacity alone.
    if (kind == "prominent") {
        fill = pressed ? colors::teal().darker(125) : colors::teal();
        label = Qt::white;
    } else if (kind == "prominentRed") {
        fill = pressed ? colors::red().darker(125) : colors::red();
        label = Qt::white;
    } else if (kind == "destructive") {
        if (enabled) label = colors::red();
    } else if (kind.isEmpty() && (option.features & QStyleOptionButton::DefaultButton)) {
        // The action Return takes: filled with the window's tint, as the default button of a sheet.
        fill = pressed ? colors::talkColor().darker(125) : colors::talkColor();
        label = colors::windowBackground();
    } else if (kind == "selected") {
        fill = colors::withOpacity(colors::talkColor(), pressed ? 0.3 : 0.2);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(plate, cornerRadius, cornerRadius);
    // The border lies wholly inside the plate: a 1-pixel line centred half a pixel in.
    painter.setPen(QPen(colors::withOpacity(Qt::white, buttonBorderOpacity), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(plate.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);

    if (SoftControls::showsKeyboardFocus(option)) SoftControls::drawFocusRing(painter, plate, cornerRadius);

    const int padding = verticalPaddingOf(widget);
    const QRect content = option.rect.adjusted(horizontalPadding, padding, -horizontalPadding, -padding);
    const Symbol symbol = symbolOf(widget);
    const QFontMetrics metrics(option.fontMetrics);
    int textWidth = metrics.horizontalAdvance(option.text);
    int used = textWidth + (symbol != Symbol::none ? symbolSize + (option.text.isEmpty() ? 0 : symbolSpacing) : 0);
    // Symbol and text are centred as one group: 60 used of 100 starts 20 in. A group too wide
    // starts at the left edge instead of before it.
    int x = content.left() + std::max(0, (content.width() - used) / 2);
    if (symbol != Symbol::none) {
        // The integer centre of a rectangle falls short of its middle: for a height of 21 it is
        // 10, and the added half makes it 10.5.
        const QRectF box(x, content.center().y() - symbolSize / 2.0 + 0.5, symbolSize, symbolSize);
        drawSymbol(painter, symbol, box, label);
        x += symbolSize + symbolSpacing;
    }
    if (!option.text.isEmpty()) {
        painter.setPen(label);
        painter.setFont(widget ? widget->font() : painter.font());
        // Elided only when the button really is narrower than its label (never for a pixel of rounding).
        const int room = content.right() + horizontalPadding / 2 - x;
        const QRect textBox(x, content.top(), std::max(textWidth, 1), content.height());
        painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic,
                         textWidth <= room ? option.text : metrics.elidedText(option.text, Qt::ElideRight, room));
    }
    painter.restore();
}

}  // namespace veltrano
