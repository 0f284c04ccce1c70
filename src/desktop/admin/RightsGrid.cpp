/*
 * Paints a row of rights as pairs of pills, and the headings above them, without a child widget
 * per channel. A column is found by multiplying or dividing by the cell width, and painting, hit
 * testing and scrolling share pillRect() so that they agree. Mouse and keyboard both end in the
 * press callback, which only reports: the cells change through setCells() alone. The keyboard's
 * position is an integer that several grids may share, so it can lie beyond the cells of one of
 * them until it is clamped.
 */
#include "admin/RightsGrid.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QToolTip>

#include <algorithm>
#include <utility>

#include "admin/AccessibleGrids.h"
#include "admin/AdminWidgets.h"
#include "style/Palette.h"

namespace veltrano {

namespace {

// The columns of `cellWidth` that `area` touches, as a half-open range within `count`.
std::pair<int, int> columnsIn(const QRect& area, int cellWidth, int count) {
    // Guards the divisions below.
    if (cellWidth <= 0) return {0, 0};
    const int first = std::clamp(area.left() / cellWidth, 0, count);
    // QRect::right() is the last pixel inside, hence the + 1. With cells of 50, an area over
    // pixels 60 to 149 gives {1, 3}, columns 1 and 2. Using `first` as the lower bound keeps the
    // range from running backwards.
    const int last = std::clamp(area.right() / cellWidth + 1, first, count);
    return {first, last};
}

}  // namespace

// A grid given no shared position makes its own, so keyboard_ is never null and is dereferenced
// without a check.
RightsGrid::RightsGrid(Look look, Press press, QWidget* parent, std::shared_ptr<int> keyboard)
    : QWidget(parent), look_(look), press_(std::move(press)), keyboard_(keyboard ? std::move(keyboard) : std::make_shared<int>(0)) {
    installAccessibleGrids();
    setFocusPolicy(Qt::StrongFocus);
}

QColor RightsGrid::fill(bool talk, bool active) {
    if (!active) return colors::withOpacity(colors::gray(), 0.15);
    return talk ? colors::green() : colors::listenColor();
}

void RightsGrid::setCells(std::vector<Cell> cells) {
    if (cells == cells_) return;
    // Compared before the exchange below replaces the old cells; only their number affects the
    // size hint.
    const bool resized = cells.size() != cells_.size();
    const std::vector<Cell> before = std::exchange(cells_, std::move(cells));
    if (resized) updateGeometry();
    update();
    // Called once the new cells are in place, with the old ones alongside for comparison.
    announceRights(*this, before);
}

QSize RightsGrid::sizeHint() const { return {int(cells_.size()) * look_.cellWidth, look_.pill.height()}; }

QRect RightsGrid::pillRect(int channel, bool talk) const {
    const int pair = 2 * look_.pill.width() + look_.pillSpacing;
    // The pair is centred in its cell. With cells of 70, pills of 28 and a spacing of 4, the pair
    // takes 60 and leaves 5 on each side: channel 2 has its talk pill at 145 and its listen pill
    // at 177.
    const int left = channel * look_.cellWidth + (look_.cellWidth - pair) / 2 + (talk ? 0 : look_.pill.width() + look_.pillSpacing);
    return {QPoint(left, (height() - look_.pill.height()) / 2), look_.pill};
}

int RightsGrid::pillAt(QPoint point) const {
    const int channel = look_.cellWidth > 0 ? point.x() / look_.cellWidth : -1;
    // Integer division rounds towards zero, so a point just left of the grid would otherwise count
    // as channel 0.
    if (point.x() < 0 || channel >= int(cells_.size())) return -1;
    for (const bool talk : {true, false}) {
        if (pillRect(channel, talk).contains(point)) return 2 * channel + (talk ? 0 : 1);
    }
    return -1;
}

bool RightsGrid::enabled(int pill) const {
    // Needed for -1 from pillAt() and for a shared keyboard position past this grid's last cell.
    if (pill < 0 || pill >= int(cells_.size()) * 2) return false;
    const Cell& cell = cells_[std::size_t(pill / 2)];
    return isEnabled() && (pill % 2 == 0 ? cell.talk.enabled : cell.listen.enabled);
}

void RightsGrid::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont letters = font();
    letters.setPixelSize(look_.fontPixels);
    letters.setBold(true);
    painter.setFont(letters);
    const auto [first, last] = columnsIn(event->rect(), look_.cellWidth, int(cells_.size()));
    for (int channel = first; channel < last; ++channel) {
        const Cell& cell = cells_[std::size_t(channel)];
        for (const bool talk : {true, false}) {
            const bool active = (talk ? cell.talk : cell.listen).active;
            const QRect pill = pillRect(channel, talk);
            // Set again for each pill, since the pen left from the previous letter would outline
            // the next one.
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill(talk, active));
            painter.drawRoundedRect(QRectF(pill), look_.corner, look_.corner);
            painter.setPen(active ? QColor(Qt::black) : colors::secondaryText());
            painter.drawText(pill, Qt::AlignCenter, talk ? QStringLiteral("F") : QStringLiteral("O"));
            if (hasFocus() && *keyboard_ == 2 * channel + (talk ? 0 : 1)) drawKeyboardMark(painter, QRectF(pill), look_.corner);
        }
    }
}

void RightsGrid::mousePressEvent(QMouseEvent* event) {
    // Any other button forgets the press. A disabled pill still takes the keyboard's mark; whether
    // it may be pressed is checked on release.
    pressed_ = event->button() == Qt::LeftButton ? pillAt(event->position().toPoint()) : -1;
    if (pressed_ >= 0) moveKeyboardPill(pressed_);
    event->accept();
}

void RightsGrid::mouseReleaseEvent(QMouseEvent* event) {
    const int pill = pillAt(event->position().toPoint());
    const bool click = event->button() == Qt::LeftButton && pill >= 0 && pill == pressed_;
    pressed_ = -1;
    // Pill 5, for example, is channel 2 and, being odd, its listen right.
    if (click && enabled(pill)) press_(pill / 2, pill % 2 == 0);
    event->accept();
}

void RightsGrid::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    // Steps past either end are clamped in moveKeyboardPill(), so the mark stops there instead of
    // wrapping round.
    case Qt::Key_Left: moveKeyboardPill(*keyboard_ - 1); break;
    case Qt::Key_Right: moveKeyboardPill(*keyboard_ + 1); break;
    case Qt::Key_Home: moveKeyboardPill(0); break;
    case Qt::Key_End: moveKeyboardPill(int(cells_.size()) * 2 - 1); break;
    case Qt::Key_Space:
        if (enabled(*keyboard_)) press_(*keyboard_ / 2, *keyboard_ % 2 == 0);
        break;
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

// The keyboard's pill is marked only while the grid has the focus. Reached from the keyboard, the
// grid shows its mark in view: on the pill it was on when that is shown, else on the first shown.
void RightsGrid::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // A mouse click is left out because mousePressEvent() places the mark itself.
    if (event->reason() != Qt::MouseFocusReason && !cells_.empty()) {
        const QRect shown = shownPart();
        int pill = std::clamp(*keyboard_, 0, int(cells_.size()) * 2 - 1);
        if (!shown.isEmpty() && !shown.contains(pillRect(pill / 2, pill % 2 == 0))) {
            // Rounds up to the first channel that starts inside the shown part: with cells of 50
            // and a left edge at 120, (120 + 49) / 50 gives channel 3, which starts at 150.
            const int channel = std::clamp((shown.left() + look_.cellWidth - 1) / look_.cellWidth, 0, int(cells_.size()) - 1);
            pill = 2 * channel;
        }
        moveKeyboardPill(pill);
    }
    update();
}

void RightsGrid::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

QScrollArea* RightsGrid::area() const {
    for (QWidget* holder = parentWidget(); holder; holder = holder->parentWidget()) {
        if (auto* found = qobject_cast<QScrollArea*>(holder); found && found->widget()) return found;
    }
    return nullptr;
}

QRect RightsGrid::shownPart() const {
    QScrollArea* holder = area();
    if (!holder) return rect();
    // The viewport's rectangle in the scrolled widget's coordinates.
    const QRect view(-holder->widget()->pos(), holder->viewport()->size());
    // Scrolled by 200, the view starts at 200; a grid placed at 150 is then shown from its own
    // pixel 50 on.
    const QRect mine(mapTo(holder->widget(), QPoint(0, 0)), size());
    return view.intersected(mine).translated(-mine.topLeft());
}

void RightsGrid::moveKeyboardPill(int to) {
    if (cells_.empty()) return;
    *keyboard_ = std::clamp(to, 0, int(cells_.size()) * 2 - 1);
    // Other grids sharing the position need no repaint, since a mark is drawn only in the focused
    // one.
    update();
    if (hasFocus()) announceKeyboardPill(*this);
    const QRect pill = pillRect(*keyboard_ / 2, *keyboard_ % 2 == 0);
    if (QScrollArea* holder = area()) {
        const QPoint centre = mapTo(holder->widget(), pill.center());
        // The margin of one cell on either side brings the neighbouring pill into view as well.
        holder->ensureVisible(centre.x(), centre.y(), look_.cellWidth, pill.height());
    }
}

RightsHeadings::RightsHeadings(int cellWidth, QFont font, QColor color, QWidget* parent)
    : QWidget(parent), cellWidth_(cellWidth), color_(color) {
    setFont(font);
}

void RightsHeadings::setHeadings(std::vector<Heading> headings) {
    if (headings == headings_) return;
    headings_ = std::move(headings);
    updateGeometry();
    update();
}

QSize RightsHeadings::sizeHint() const { return {int(headings_.size()) * cellWidth_, fontMetrics().height()}; }

void RightsHeadings::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setPen(color_);
    const auto [first, last] = columnsIn(event->rect(), cellWidth_, int(headings_.size()));
    for (int column = first; column < last; ++column) {
        const QRect cell(column * cellWidth_, 0, cellWidth_, height());
        const QString shown = fontMetrics().elidedText(headings_[std::size_t(column)].text, Qt::ElideRight, cellWidth_);
        painter.drawText(cell, Qt::AlignCenter, shown);
    }
}

bool RightsHeadings::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int column = cellWidth_ > 0 ? help->pos().x() / cellWidth_ : -1;
        if (column >= 0 && column < int(headings_.size()) && !headings_[std::size_t(column)].help.isEmpty()) {
            QToolTip::showText(help->globalPos(), headings_[std::size_t(column)].help, this);
        } else {
            QToolTip::hideText();
            // An ignored tooltip event is passed on to the parent widget, although this one has
            // dealt with it.
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

}  // namespace veltrano
