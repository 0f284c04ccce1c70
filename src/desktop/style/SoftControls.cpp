/*
 * Paints check boxes, combo boxes, sliders, scroll bars and text fields, and supplies the combo
 * box and scroll bar geometry. SoftStyle passes in Qt's style option, whose state flags pick the
 * colours; nothing is kept between calls. Each drawing function saves the painter before changing
 * it and restores it at the end, so the helpers plate(), outline() and well() may leave pen and
 * brush changed. Whatever focus ring a control shows comes from drawFocusRing().
 */
#include "style/SoftControls.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>
#include <QStyleOptionComboBox>
#include <QStyleOptionSlider>

#include <algorithm>

#include "style/Palette.h"

namespace veltrano::SoftControls {

namespace {

constexpr double focusWidth = 2.0;
// The focus ring of a box or a handle sits this far outside it (a pixel of gap, then the ring).
constexpr double ringRoom = 3.0;
constexpr int comboArrowWidth = 24;
constexpr int comboTextInset = 10;
constexpr int sliderTrack = 4;
// Disabled controls keep their shape at this opacity: still legible, plainly inactive.
constexpr double controlsDisabledOpacity = 0.45;

bool enabled(const QStyleOption& option) { return option.state & QStyle::State_Enabled; }
bool focused(const QStyleOption& option) { return (option.state & QStyle::State_HasFocus) && enabled(option); }
bool hovered(const QStyleOption& option) { return (option.state & QStyle::State_MouseOver) && enabled(option); }

QColor focusColor() { return colors::withOpacity(colors::talkColor(), 0.85); }

// A rounded outline drawn wholly inside `box`, `width` pixels wide.
void outline(QPainter& painter, const QRectF& box, double radius, const QColor& color, double width) {
    // A pen straddles its path, so the path moves in by half the width and its radius shrinks as
    // much. With width 2 and radius 8 the path sits 1 pixel in with radius 7, and the stroke's
    // outer edge meets `box` with radius 8.
    const double half = width / 2;
    painter.setPen(QPen(color, width));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(half, half, -half, -half), radius - half, radius - half);
}

void plate(QPainter& painter, const QRectF& box, double radius, const QColor& fill) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, radius, radius);
}

// The well and rim every field-like control shares; the rim becomes the focus ring.
void well(QPainter& painter, const QStyleOption& option, double radius, const QColor& fill, bool ring) {
    const QRectF box = QRectF(option.rect);
    plate(painter, box, radius, fill);
    if (ring) {
        drawFocusRing(painter, box, radius);
    } else {
        const double rim = !enabled(option) ? 0.07 : hovered(option) ? 0.2 : 0.13;
        outline(painter, box, radius, colors::withOpacity(Qt::white, rim), 1.0);
    }
}

}  // namespace

bool showsKeyboardFocus(const QStyleOption& option) {
    // Qt sets this flag from the window's WA_KeyboardFocusChange when a widget fills its option,
    // so both overloads go by the same signal.
    return focused(option) && (option.state & QStyle::State_KeyboardFocusChange);
}

bool showsKeyboardFocus(const QWidget& widget) {
    return widget.hasFocus() && widget.isEnabled() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void drawFocusRing(QPainter& painter, const QRectF& box, double radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(1.0);
    // A 40 by 20 box asked for radius 50 gets 10, a capsule. The inner line below needs this
    // clamped value too: 50 - 2 would no longer run parallel to the ring.
    const double rounding = std::min({radius, box.width() / 2, box.height() / 2});
    outline(painter, box, rounding, focusColor(), focusWidth);
    // A dark line just inside parts the ring from a fill of the same green (a default button, a
    // talk control), so it reads on every control.
    const QRectF inside = box.adjusted(focusWidth, focusWidth, -focusWidth, -focusWidth);
    outline(painter, inside, std::max(0.0, rounding - focusWidth), colors::withOpacity(colors::windowBackground(), 0.8), 1.0);
    painter.restore();
}

void drawCheckBox(QPainter& painter, const QStyleOption& option) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (!enabled(option)) painter.setOpacity(controlsDisabledOpacity);
    // The style reports a 22-pixel indicator, so the 16-pixel box centred in it leaves 3 pixels a
    // side, just what the ring below needs. In a smaller rectangle the box shrinks to fit.
    const int side = std::min({checkBoxSize, option.rect.width(), option.rect.height()});
    QRectF box(0, 0, side, side);
    box.moveCenter(QRectF(option.rect).center());
    constexpr double radius = 4.5;
    const bool on = option.state & QStyle::State_On;
    // State_NoChange is the half-checked state of a tristate box. It takes the filled look too and
    // wins over State_On, giving a dash instead of a tick.
    const bool partial = option.state & QStyle::State_NoChange;
    if (on || partial) {
        plate(painter, box, radius, option.state & QStyle::State_Sunken ? colors::talkColor().darker(120) : colors::talkColor());
        QPen mark(colors::windowBackground(), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(mark);
        painter.setBrush(Qt::NoBrush);
        const double x = box.left();
        const double y = box.top();
        const double s = box.width();
        if (partial) {
            painter.drawLine(QPointF(x + 0.28 * s, y + 0.5 * s), QPointF(x + 0.72 * s, y + 0.5 * s));
        } else {
            QPainterPath tick;
            tick.moveTo(x + 0.25 * s, y + 0.52 * s);
            tick.lineTo(x + 0.43 * s, y + 0.7 * s);
            tick.lineTo(x + 0.76 * s, y + 0.31 * s);
            painter.drawPath(tick);
        }
    } else {
        // A light rim on a slightly lifted well: the panel's own colour darkened disappears on
        // the darker rows of a table.
        plate(painter, box, radius, colors::withOpacity(Qt::white, option.state & QStyle::State_Sunken ? 0.18 : 0.08));
        outline(painter, box, radius, colors::withOpacity(Qt::white, hovered(option) ? 0.7 : 0.5), 1.5);
    }
    if (showsKeyboardFocus(option)) {
        drawFocusRing(painter, box.adjusted(-ringRoom, -ringRoom, ringRoom, ringRoom), radius + ringRoom);
    }
    painter.restore();
}

QRect comboBoxSubControl(const QStyleOptionComboBox& option, QStyle::SubControl sub) {
    const QRect whole = option.rect;
    switch (sub) {
    // QRect::right() is the last pixel inside, one less than left plus width, hence the + 1: in a
    // box 100 wide from 0 the arrow covers 76 to 99 and the edit field 10 to 75.
    case QStyle::SC_ComboBoxArrow: return {whole.right() - comboArrowWidth + 1, whole.top(), comboArrowWidth, whole.height()};
    case QStyle::SC_ComboBoxEditField: return whole.adjusted(comboTextInset, 2, -comboArrowWidth, -2);
    default: return whole;
    }
}

QSize comboBoxSizeAround(QSize contents) {
    // The inverse of the edit field above: contents 50 wide give 86, whose field is 86 - 10 - 24 =
    // 52. The 2 spare pixels are the ones SoftStyle takes off before it elides the value, so a
    // value that fits stays whole.
    return {contents.width() + comboTextInset + comboArrowWidth + 2, std::max(contents.height() + 10, 26)};
}

void drawComboBox(QPainter& painter, const QStyleOptionComboBox& option) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (!enabled(option)) painter.setOpacity(controlsDisabledOpacity);
    const bool open = option.state & QStyle::State_On;
    well(painter, option, comboRadius, colors::withOpacity(Qt::white, open ? 0.12 : hovered(option) ? 0.08 : 0.055),
         showsKeyboardFocus(option));
    // A small downward chevron, in the secondary text colour so the value stays the first read.
    const QRectF arrow = comboBoxSubControl(option, QStyle::SC_ComboBoxArrow);
    const QPointF centre = arrow.center() - QPointF(2, 0);
    painter.setPen(QPen(colors::secondaryText(), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    const QPointF points[] = {centre + QPointF(-4, -2), centre + QPointF(0, 2), centre + QPointF(4, -2)};
    painter.drawPolyline(points, 3);
    painter.restore();
}

void drawSlider(QPainter& painter, const QStyleOptionSlider& option, const QRect& handle) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const bool active = enabled(option);
    const bool horizontal = option.orientation == Qt::Horizontal;
    const QRectF whole(option.rect);
    const QPointF knob = QRectF(handle).center();
    const double reach = sliderHandle / 2.0;
    // The track stops half a handle short of each end, where the centre of a 24-pixel handle rests
    // at the extremes. A slider 200 wide from 0 has its track from 12 to 188.
    QRectF track = horizontal ? QRectF(whole.left() + reach, knob.y() - sliderTrack / 2.0, whole.width() - 2 * reach, sliderTrack)
                              : QRectF(knob.x() - sliderTrack / 2.0, whole.top() + reach, sliderTrack, whole.height() - 2 * reach);
    plate(painter, track, sliderTrack / 2.0, colors::withOpacity(Qt::white, active ? 0.16 : 0.08));
    if (active) {
        // The filled part runs from the minimum to the handle; a vertical slider's minimum is at
        // the bottom unless it is upside down.
        QRectF filled = track;
        if (horizontal) {
            option.upsideDown ? filled.setLeft(knob.x()) : filled.setRight(knob.x());
        } else {
            option.upsideDown ? filled.setBottom(knob.y()) : filled.setTop(knob.y());
        }
        plate(painter, filled, sliderTrack / 2.0, colors::talkColor());
    }
    // `handle` includes the ring's room: 24 - 2 * 3 gives the 18-pixel disc, and the ring further
    // down grows it back to 24.
    const double diameter = std::min(handle.width(), handle.height()) - 2 * ringRoom;
    QRectF disc(0, 0, diameter, diameter);
    disc.moveCenter(knob);
    if (active) {
        plate(painter, disc.translated(0, 1), diameter / 2, colors::withOpacity(Qt::black, 0.35));
        plate(painter, disc, diameter / 2, option.state & QStyle::State_Sunken ? QColor(220, 226, 232) : QColor(245, 247, 250));
    } else {
        plate(painter, disc, diameter / 2, colors::withOpacity(colors::gray(), 0.45));
    }
    if (showsKeyboardFocus(option)) drawFocusRing(painter, disc.adjusted(-ringRoom, -ringRoom, ringRoom, ringRoom), diameter / 2 + ringRoom);
    painter.restore();
}

QRect scrollBarSubControl(const QStyleOptionSlider& option, QStyle::SubControl sub) {
    const QRect whole = option.rect;
    const bool horizontal = option.orientation == Qt::Horizontal;
    const int length = horizontal ? whole.width() : whole.height();
    const qint64 range = qint64(option.maximum) - option.minimum;
    int handleLength = length;
    // The handle is to the bar as one page is to the whole content, range plus page: with length
    // 200, values 0 to 300 and page 100 it is 200 * 100 / 400 = 50. The 64-bit product keeps large
    // ranges from overflowing int; with no range the handle fills the bar.
    if (range > 0) handleLength = static_cast<int>(qint64(length) * option.pageStep / (range + option.pageStep));
    // clamp() needs a lower bound no higher than the upper one, so on a bar shorter than 24 pixels
    // the minimum drops to the bar's length.
    handleLength = std::clamp(handleLength, std::min(minimumScrollHandle, length), length);
    // The handle travels only over what its own length leaves free: in the example above, position
    // 150 of 300 lands at 75 of 150, and the last position sets the handle flush with the end of
    // the bar.
    const int start = QStyle::sliderPositionFromValue(option.minimum, option.maximum, option.sliderPosition,
                                                      length - handleLength, option.upsideDown);
    const auto span = [&](int from, int size) {
        return horizontal ? QRect(whole.left() + from, whole.top(), size, whole.height())
                          : QRect(whole.left(), whole.top() + from, whole.width(), size);
    };
    switch (sub) {
    case QStyle::SC_ScrollBarGroove: return whole;
    case QStyle::SC_ScrollBarSlider: return span(start, handleLength);
    case QStyle::SC_ScrollBarSubPage: return span(0, start);
    case QStyle::SC_ScrollBarAddPage: return span(start + handleLength, length - start - handleLength);
    default: return {};  // no arrow buttons
    }
}

void drawScrollBar(QPainter& painter, const QStyleOptionSlider& option, const QRect& handle) {
    if (option.minimum == option.maximum) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // State_Sunken alone does not say which part is pressed, so the handle must also be the active
    // part.
    const bool held = option.activeSubControls & QStyle::SC_ScrollBarSlider && option.state & QStyle::State_Sunken;
    const double opacity = !enabled(option) ? 0.1 : held ? 0.4 : hovered(option) ? 0.3 : 0.22;
    const QRectF bar = QRectF(handle).adjusted(1, 1, -1, -1);
    const double radius = std::min(bar.width(), bar.height()) / 2;
    plate(painter, bar, radius, colors::withOpacity(Qt::white, opacity));
    painter.restore();
}

void drawField(QPainter& painter, const QStyleOption& option) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // This asks focused(), not showsKeyboardFocus(), because a click in a text field does put the
    // keys there. The painter's opacity stays as it is, so a disabled field shows only by its
    // fainter fill and rim.
    well(painter, option, fieldRadius, colors::withOpacity(Qt::black, enabled(option) ? 0.27 : 0.15), focused(option));
    painter.restore();
}

}  // namespace veltrano::SoftControls
