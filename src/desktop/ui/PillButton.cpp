/*
 * Draws a rounded plate with a centred symbol and word, and offers it as a button. setLook()
 * stores what to show and asks for a repaint; paintEvent() then hands a copy to paintPill(), which
 * knows nothing of the button and works on the painter and rectangle it is given. The height is
 * measured with the same caption font the painting uses, so the two have to change together.
 */
#include "ui/PillButton.h"

#include <QPainter>
#include <QPainterPath>

#include <utility>

#include "style/SoftControls.h"
#include "style/TextStyle.h"
#include "ui/AccessibleControls.h"

namespace veltrano {

namespace {

constexpr qreal pillCornerRadius = 12;
constexpr int pillVerticalPadding = 8;
constexpr int symbolSize = 12;
constexpr int symbolSpacing = 5;
constexpr qreal underlineHeight = 3;
constexpr qreal underlineInset = 8;

// setLook() relies on this to notice a change: a field added to PillLook but not here could change
// without a repaint.
bool sameLook(const PillLook& a, const PillLook& b) {
    return a.fill == b.fill && a.ink == b.ink && a.symbol == b.symbol && a.text == b.text && a.underline == b.underline && a.on == b.on;
}

}  // namespace

int pillHeight() { return QFontMetrics(textFont(TextStyle::caption, Weight::bold)).height() + 2 * pillVerticalPadding; }

void paintPill(QPainter& painter, const QRectF& rect, const PillLook& look) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(look.fill);
    painter.drawRoundedRect(rect, pillCornerRadius, pillCornerRadius);

    const QFont font = textFont(TextStyle::caption, Weight::bold);
    const QFontMetrics metrics(font);
    const bool withSymbol = look.symbol != Symbol::none;
    const qreal textWidth = metrics.horizontalAdvance(look.text);
    const qreal used = textWidth + (withSymbol ? symbolSize + symbolSpacing : 0);
    // Symbol, gap and word are centred as one block: a word 40 wide with a symbol uses 57, so on a
    // plate from 0 to 100 the symbol starts at 21.5 and the word at 38.5.
    qreal x = rect.center().x() - used / 2;
    if (withSymbol) {
        drawSymbol(painter, look.symbol, QRectF(x, rect.center().y() - symbolSize / 2.0, symbolSize, symbolSize), look.ink);
        x += symbolSize + symbolSpacing;
    }
    painter.setFont(font);
    painter.setPen(look.ink);
    painter.drawText(QRectF(x, rect.top(), textWidth + 1, rect.height()), Qt::AlignVCenter | Qt::AlignLeft, look.text);

    if (look.underline.isValid()) {
        const QRectF capsule(rect.left() + underlineInset, rect.bottom() - underlineHeight,
                             rect.width() - 2 * underlineInset, underlineHeight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(look.underline);
        painter.drawRoundedRect(capsule, underlineHeight / 2, underlineHeight / 2);
    }
    painter.restore();
}

PillButton::PillButton(QWidget* parent) : QAbstractButton(parent) {
    installAccessibleControls();
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PillButton::setLook(PillLook look) {
    if (sameLook(look, look_)) return;
    // look_ already holds the new look when the switch is announced; the old one is kept for the
    // comparison.
    const PillLook before = std::exchange(look_, std::move(look));
    announceSwitch(*this, before, look_);
    setText(look_.text);
    update();
}

QSize PillButton::sizeHint() const { return {60, pillHeight()}; }
QSize PillButton::minimumSizeHint() const { return {40, pillHeight()}; }

void PillButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!isEnabled()) painter.setOpacity(0.5);
    // The brighter fill goes into a copy, so look_ keeps the owner's colour for the next paint.
    PillLook shown = look_;
    // Held down: a touch brighter, as every button of the window.
    if (isDown()) shown.fill = shown.fill.lighter(115);
    paintPill(painter, QRectF(rect()), shown);
    if (SoftControls::showsKeyboardFocus(*this)) SoftControls::drawFocusRing(painter, QRectF(rect()), pillCornerRadius);
}

}  // namespace veltrano
