/*
 * Draws the icon set from vector shapes given in grid units. drawSymbol() is the one way in: it
 * maps the grid onto a centred square of the box, lets drawOnGrid() pick the shapes, and puts the
 * painter back as it was. symbolPixmap() and SymbolView go through it as well, so a symbol has the
 * same shape in a pixmap, in a widget and inside another widget's painting.
 */
#include "style/Icons.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace veltrano {

namespace {

// Every symbol is designed on a 24 by 24 grid and scaled into its box.
constexpr qreal grid = 24.0;

// The width is in grid units and scales with the symbol. Round caps reach half the width past the
// end points, so a 2.6 wide line ending at y 4.5 is inked up to 3.2.
QPen strokePen(const QColor& color, qreal width) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

void lockBody(QPainter& painter, const QColor& color, bool filled) {
    const QRectF body(5, 10.5, 14, 10.5);
    if (filled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(body, 2.5, 2.5);
    } else {
        painter.setPen(strokePen(color, 2));
        painter.setBrush(Qt::NoBrush);
        // A stroke lies half on each side of its path: moved in by 1, half the pen's width, the
        // outline has the same outer edges as the filled body.
        painter.drawRoundedRect(body.adjusted(1, 1, -1, -1), 2, 2);
    }
}

// Expects a painter already scaled to the grid. The cases set pen and brush as they need them and
// leave them set; drawSymbol() restores the painter afterwards. There is no default case, so a
// compiler can point out a new symbol without a drawing, and a number outside the enum draws
// nothing.
void drawOnGrid(QPainter& painter, Symbol symbol, const QColor& color) {
    switch (symbol) {
    case Symbol::none:
        return;
    case Symbol::waveformCircleFill: {
        // A disc with a waveform cut out of it: five bars of a voice, tallest in the middle.
        QPainterPath path;
        // A point in a bar lies inside two shapes, the disc and the bar, and an even count stays
        // unfilled: whatever is behind the symbol shows through the bars.
        path.setFillRule(Qt::OddEvenFill);
        path.addEllipse(QRectF(1, 1, 22, 22));
        const qreal heights[] = {4, 8, 12, 8, 4};
        for (int bar = 0; bar < 5; ++bar) {
            // Bars 1.6 wide at steps of 2.6 leave gaps of 1. The middle one, 12 high, runs from y
            // 6 to y 18.
            const qreal x = 6.2 + bar * 2.6;
            path.addRoundedRect(QRectF(x, 12 - heights[bar] / 2, 1.6, heights[bar]), 0.8, 0.8);
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(path);
        return;
    }
    case Symbol::chevronLeft:
        painter.setPen(strokePen(color, 2.6));
        painter.drawPolyline(QPolygonF({QPointF(15, 4.5), QPointF(8, 12), QPointF(15, 19.5)}));
        return;
    case Symbol::chevronRight:
        painter.setPen(strokePen(color, 2.6));
        // The left chevron mirrored about x 12: 15 becomes 9 and 8 becomes 16.
        painter.drawPolyline(QPolygonF({QPointF(9, 4.5), QPointF(16, 12), QPointF(9, 19.5)}));
        return;
    case Symbol::chevronDown:
        painter.setPen(strokePen(color, 2.6));
        painter.drawPolyline(QPolygonF({QPointF(4.5, 9), QPointF(12, 16), QPointF(19.5, 9)}));
        return;
    case Symbol::lockFill:
    case Symbol::lock: {
        // Both locks share the shackle; only the body differs. The body is drawn second and covers
        // the ends of the legs, which reach down to y 11, past its top at 10.5.
        const bool filled = symbol == Symbol::lockFill;
        painter.setPen(strokePen(color, 2.2));
        painter.setBrush(Qt::NoBrush);
        QPainterPath shackle;
        shackle.moveTo(8, 11);
        shackle.lineTo(8, 7.5);
        // Angles start at three o'clock and grow counterclockwise, so 180 with a sweep of -180
        // goes from the left over the top to the right. The arc's left end is (8, 7.5), just where
        // the leg stops.
        shackle.arcTo(QRectF(8, 3, 8, 9), 180, -180);
        shackle.lineTo(16, 11);
        painter.drawPath(shackle);
        lockBody(painter, color, filled);
        return;
    }
    case Symbol::lockOpen: {
        painter.setPen(strokePen(color, 2.2));
        painter.setBrush(Qt::NoBrush);
        QPainterPath shackle;
        shackle.moveTo(16, 11);
        shackle.lineTo(16, 7.5);
        shackle.arcTo(QRectF(16, 2, 7, 9), 180, -180);
        // The free leg stops at y 9, above the body's top at 10.5, which makes the lock look open.
        shackle.lineTo(23, 9);
        painter.drawPath(shackle);
        // The body moves 2 to the left, to x 3 to 17, and still holds the fixed leg at x 16. The
        // shift is taken back after it.
        painter.translate(-2, 0);
        lockBody(painter, color, false);
        painter.translate(2, 0);
        return;
    }
    case Symbol::micFill: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(8.5, 2, 7, 12.5), 3.5, 3.5);
        painter.setPen(strokePen(color, 2));
        painter.setBrush(Qt::NoBrush);
        QPainterPath stand;
        stand.moveTo(5.5, 10.5);
        // A positive sweep this time: from the left through the bottom, at y 17.5, to the right.
        // The stem carries on from there.
        stand.arcTo(QRectF(5.5, 4, 13, 13.5), 180, 180);
        painter.drawPath(stand);
        painter.drawLine(QPointF(12, 17.75), QPointF(12, 21));
        painter.drawLine(QPointF(8.5, 21.5), QPointF(15.5, 21.5));
        return;
    }
    case Symbol::antennaRadiowaves: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(12, 12), 2.4, 2.4);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(strokePen(color, 2));
        for (const qreal radius : {5.5, 9.5}) {
            const QRectF ring(12 - radius, 12 - radius, 2 * radius, 2 * radius);
            // drawArc() takes sixteenths of a degree. 135 to 225 degrees faces left, -45 to 45
            // faces right.
            painter.drawArc(ring, 135 * 16, 90 * 16);   // left
            painter.drawArc(ring, -45 * 16, 90 * 16);   // right
        }
        return;
    }
    case Symbol::wifi: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(12, 19), 2, 2);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(strokePen(color, 2.2));
        for (const qreal radius : {6.0, 11.0, 16.0}) {
            const QRectF ring(12 - radius, 20 - radius, 2 * radius, 2 * radius);
            // From 50 to 130 degrees, evenly about straight up. The tops of the three arcs lie at
            // y 14, 9 and 4.
            painter.drawArc(ring, 50 * 16, 80 * 16);
        }
        return;
    }
    case Symbol::globe: {
        painter.setPen(strokePen(color, 1.8));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(2.5, 2.5, 19, 19));
        painter.drawEllipse(QRectF(8, 2.5, 8, 19));
        painter.drawLine(QPointF(2.5, 12), QPointF(21.5, 12));
        // At this height the outer circle spans about x 3.6 to 20.4. The line ends 0.9 short of
        // that on both sides, and its round caps fill the rest.
        painter.drawLine(QPointF(4.5, 7.5), QPointF(19.5, 7.5));
        painter.drawLine(QPointF(4.5, 16.5), QPointF(19.5, 16.5));
        return;
    }
    case Symbol::person: {
        painter.setPen(strokePen(color, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(8, 2.5, 8, 8));
        QPainterPath shoulders;
        shoulders.moveTo(3.5, 21.5);
        // Two mirrored curves meet at (12, 13.5), under the head; closing the path draws the
        // straight base.
        shoulders.cubicTo(3.5, 15, 8, 13.5, 12, 13.5);
        shoulders.cubicTo(16, 13.5, 20.5, 15, 20.5, 21.5);
        shoulders.closeSubpath();
        painter.drawPath(shoulders);
        return;
    }
    case Symbol::arrowRight:
        painter.setPen(strokePen(color, 2.4));
        painter.drawLine(QPointF(3.5, 12), QPointF(20, 12));
        painter.drawPolyline(QPolygonF({QPointF(13, 5), QPointF(20, 12), QPointF(13, 19)}));
        return;
    case Symbol::headphones: {
        painter.setPen(strokePen(color, 2.2));
        painter.setBrush(Qt::NoBrush);
        QPainterPath band;
        band.moveTo(4, 15);
        // The path first runs straight up from (4, 15) to the arc's left end at (4, 13.5), then
        // over the top to (20, 13.5). The ear cups, drawn later from y 13 down, cover both ends.
        band.arcTo(QRectF(4, 3.5, 16, 20), 180, -180);
        painter.drawPath(band);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(2.5, 13, 5.5, 8.5), 2.2, 2.2);
        painter.drawRoundedRect(QRectF(16, 13, 5.5, 8.5), 2.2, 2.2);
        return;
    }
    case Symbol::starFill: {
        QPolygonF star;
        // Ten corners, 36 degrees apart, alternate between the tips and the notches. y grows
        // downwards, so the start at -90 degrees puts the first tip at the top, at (12, 2.3). The
        // centre sits at 12.8 because the star reaches 10.5 up but only about 8.5 down to its
        // lower tips.
        for (int point = 0; point < 10; ++point) {
            const qreal radius = point % 2 == 0 ? 10.5 : 4.6;
            const qreal angle = -std::numbers::pi / 2 + point * std::numbers::pi / 5;
            star << QPointF(12 + radius * std::cos(angle), 12.8 + radius * std::sin(angle));
        }
        painter.setPen(strokePen(color, 1.2));
        painter.setBrush(color);
        painter.drawPolygon(star);
        return;
    }
    case Symbol::shieldLeftHalfFilled: {
        QPainterPath shield;
        shield.moveTo(12, 2);
        shield.lineTo(20, 5);
        shield.lineTo(20, 11.5);
        shield.cubicTo(20, 16.5, 16.5, 20, 12, 22);
        shield.cubicTo(7.5, 20, 4, 16.5, 4, 11.5);
        shield.lineTo(4, 5);
        shield.closeSubpath();
        QPainterPath left;
        left.addRect(QRectF(0, 0, 12, 24));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // Only the part left of x 12 is filled. The outline then goes round the whole shield with
        // the brush cleared, or it would fill the right half too.
        painter.drawPath(shield.intersected(left));
        painter.setPen(strokePen(color, 1.8));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shield);
        return;
    }
    case Symbol::waveform: {
        painter.setPen(strokePen(color, 2.2));
        const qreal heights[] = {5, 11, 18, 9, 14, 4};
        for (int bar = 0; bar < 6; ++bar) {
            // The bars stand from x 2.5 to x 21.5, evenly about the middle of the grid. Their
            // round caps add 1.1 at each end.
            const qreal x = 2.5 + bar * 3.8;
            painter.drawLine(QPointF(x, 12 - heights[bar] / 2), QPointF(x, 12 + heights[bar] / 2));
        }
        return;
    }
    case Symbol::checkmarkSquareFill: {
        QPainterPath box;
        box.setFillRule(Qt::OddEvenFill);
        box.addRoundedRect(QRectF(2.5, 2.5, 19, 19), 4, 4);
        QPainterPath tick;
        tick.moveTo(7, 12.5);
        tick.lineTo(10.5, 16);
        tick.lineTo(17, 8);
        QPainterPathStroker stroker;
        stroker.setWidth(2.6);
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // The tick is only a line, with no area to take away, so the stroker first turns it into
        // the outline of a 2.6 wide stroke. Cut out of the box, it lets the background through.
        painter.drawPath(box.subtracted(stroker.createStroke(tick)));
        return;
    }
    case Symbol::square:
        painter.setPen(strokePen(color, 1.8));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(3.5, 3.5, 17, 17), 3.5, 3.5);
        return;
    case Symbol::speakerWave1: {
        QPolygonF speaker({QPointF(3, 9), QPointF(7, 9), QPointF(12.5, 4), QPointF(12.5, 20), QPointF(7, 15), QPointF(3, 15)});
        painter.setPen(strokePen(color, 1.2));
        painter.setBrush(color);
        painter.drawPolygon(speaker);
        painter.setPen(strokePen(color, 2));
        painter.setBrush(Qt::NoBrush);
        // From -60 to 60 degrees: the right side of the ellipse, as a wave leaving the speaker.
        painter.drawArc(QRectF(10, 7, 8, 10), -60 * 16, 120 * 16);
        return;
    }
    case Symbol::circleFill:
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QRectF(3, 3, 18, 18));
        return;
    case Symbol::circle:
        painter.setPen(strokePen(color, 2));
        painter.setBrush(Qt::NoBrush);
        // The path is 16 across and the pen adds 1 all round, so the ring is as large outside as
        // circleFill, from 3 to 21.
        painter.drawEllipse(QRectF(4, 4, 16, 16));
        return;
    case Symbol::trash: {
        painter.setPen(strokePen(color, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(QPointF(3.5, 6), QPointF(20.5, 6));
        painter.drawPolyline(QPolygonF({QPointF(9, 6), QPointF(9, 3), QPointF(15, 3), QPointF(15, 6)}));
        // Left open at the top, where the line of the lid at y 6 closes it.
        QPainterPath bin;
        bin.moveTo(5.5, 6);
        bin.lineTo(6.7, 20);
        bin.quadTo(6.9, 21.5, 8.4, 21.5);
        bin.lineTo(15.6, 21.5);
        bin.quadTo(17.1, 21.5, 17.3, 20);
        bin.lineTo(18.5, 6);
        painter.drawPath(bin);
        painter.drawLine(QPointF(10, 10), QPointF(10, 17.5));
        painter.drawLine(QPointF(14, 10), QPointF(14, 17.5));
        return;
    }
    }
}

}  // namespace

// A box of 40 by 20 gives a side of 20, starting 10 in from its left, at a scale of 20/24. An
// empty box draws nothing. The caller's opacity stays in force, so a dimmed button dims its symbol
// as well.
void drawSymbol(QPainter& painter, Symbol symbol, const QRectF& box, const QColor& color) {
    const qreal side = std::min(box.width(), box.height());
    if (side <= 0 || symbol == Symbol::none) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Moved before it is scaled: the offset is in the box's units, and after scale() it would be
    // multiplied too.
    painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    painter.scale(side / grid, side / grid);
    drawOnGrid(painter, symbol, color);
    painter.restore();
}

QPixmap symbolPixmap(Symbol symbol, const QColor& color, int size, qreal devicePixelRatio) {
    // 16 logical pixels at a ratio of 1.5 make a pixmap of 24. The ratio is set before the painter
    // opens, so drawing goes on in logical pixels.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap holds undefined pixels until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    drawSymbol(painter, symbol, QRectF(0, 0, size, size), color);
    return pixmap;
}

SymbolView::SymbolView(Symbol symbol, QColor color, int size, QWidget* parent)
    : QWidget(parent), symbol_(symbol), color_(std::move(color)) {
    setFixedSize(size, size);
    // Clicks go through to whatever lies under the symbol.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setSymbol(Symbol symbol) {
    // Setting the same symbol again costs no repaint.
    if (symbol_ == symbol) return;
    symbol_ = symbol;
    update();
}

void SymbolView::setColor(const QColor& color) {
    if (color_ == color) return;
    color_ = color;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawSymbol(painter, symbol_, rect(), color_);
}

}  // namespace veltrano
