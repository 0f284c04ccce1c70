/*
 * Paints a scrolling list of lines on one viewport and turns mouse events into calls to the
 * owner's callbacks. setHeights() stacks the lines into `tops_` and `heights_`, which hold content
 * coordinates; painting, hit testing and scroll ranges read them from there. Events go from
 * viewport to content through toContent(), then to a line through lineAt(), and reach the owner
 * relative to that line's corner. The scroll bars hold the only scroll offset, and frozen lines
 * and the frozen column leave it out on their axis. Widgets laid over lines are put back through
 * `placeOver` after layout, resize and scroll.
 */
#include "admin/EditorGrid.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

#include "admin/AccessibleGrids.h"
#include "admin/AdminWidgets.h"
#include "style/Palette.h"
#include "style/RoundedPanel.h"

namespace veltrano {

namespace {

constexpr int wheelStep = 20;  // px a notch of the wheel or an arrow of the bar moves
constexpr qreal markCorner = 6;  // the cells' controls are rounded about as much

}  // namespace

EditorGrid::EditorGrid(bool wide, int spacing, int padding, QWidget* parent)
    : QAbstractScrollArea(nullptr), panel_(new RoundedPanel(colors::withOpacity(Qt::black, 0.12), 10, parent)),
      spacing_(spacing), padding_(padding) {
    installAccessibleGrids();
    // The grid is built without a parent; adding it to this layout makes it a child of `panel_`,
    // so deleting the panel deletes the grid too.
    auto* frame = new QVBoxLayout(panel_);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(this);
    setFrameShape(QFrame::NoFrame);
    // lineWidth() reads this policy back to learn whether lines may outgrow the view.
    setHorizontalScrollBarPolicy(wide ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    // Without tracking, moves arrive only while a button is held, and the pointing hand would not
    // follow the mouse.
    viewport()->setMouseTracking(true);
    setStyleSheet(QStringLiteral("QAbstractScrollArea { background: transparent; }"));
    horizontalScrollBar()->setSingleStep(wheelStep);
    verticalScrollBar()->setSingleStep(wheelStep);
    setFocusPolicy(Qt::StrongFocus);
}

// With padding 8, spacing 4 and heights 30 and 20, the tops become 8 and 42. Tops and width must
// be complete before updateRanges(): a shrinking range can move a scroll bar, which runs
// scrollContentsBy() and `placeOver` at once.
void EditorGrid::setHeights(std::vector<int> heights, int width) {
    heights_ = std::move(heights);
    tops_.resize(heights_.size());
    int top = padding_;
    for (std::size_t index = 0; index < heights_.size(); ++index) {
        tops_[index] = top;
        top += heights_[index] + spacing_;
    }
    width_ = width;
    updateRanges();
    redraw();
    if (placeOver) placeOver();
}

// For a wide grid with padding 10 and a needed width of 900, a 700 px viewport gives 900 and a
// 1000 px one gives 980.
int EditorGrid::lineWidth() const {
    const int available = viewport()->width() - 2 * padding_;
    return horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff ? available : std::max(width_, available);
}

// `index` is not checked; callers pass 0 to count() - 1.
QRect EditorGrid::line(int index) const {
    return {padding_, tops_[std::size_t(index)], lineWidth(), heights_[std::size_t(index)]};
}

QRect EditorGrid::reveal(const QRect& content) {
    const QRect view = scrollingView();
    const QRect all = viewport()->rect();
    // A cell of the frozen column scrolls only up and down.
    const bool fixedX = content.right() < frozenLeft_;
    int x = horizontalScrollBar()->value();
    int y = verticalScrollBar()->value();
    if (!fixedX) {
        // The far edge is handled first and the near edge second, so content larger than the view
        // ends up showing its left and top.
        if (content.right() - x > all.right()) x = content.right() - all.right();
        if (content.left() - x < view.left()) x = content.left() - view.left();
    }
    if (content.bottom() - y > all.bottom()) y = content.bottom() - all.bottom();
    if (content.top() - y < view.top()) y = content.top() - view.top();
    horizontalScrollBar()->setValue(x);
    verticalScrollBar()->setValue(y);
    // Computed after the bars are set, since they clamp to their range and may stop short of x and
    // y.
    return toViewport(content);
}

void EditorGrid::freeze(int lines, int left) {
    frozenLines_ = lines;
    frozenLeft_ = left;
    redraw();
}

int EditorGrid::frozenTop() const {
    if (frozenLines_ <= 0 || count() < frozenLines_) return 0;
    const std::size_t last = std::size_t(frozenLines_ - 1);
    // The border lies halfway through the gap: padding 8, height 30 and spacing 4 give 40, while
    // the next line starts at 42.
    return tops_[last] + heights_[last] + spacing_ / 2;
}

QRect EditorGrid::scrollingView() const {
    const QRect all = viewport()->rect();
    return QRect(QPoint(frozenLeft_, frozenTop()), all.bottomRight());
}

// Each axis is decided alone. Frozen parts have the same coordinates in content and viewport, so
// content coordinates can be compared with the borders directly.
QPoint EditorGrid::shiftOf(QPoint content) const {
    return {content.x() < frozenLeft_ ? 0 : horizontalScrollBar()->value(),
            content.y() < frozenTop() ? 0 : verticalScrollBar()->value()};
}

QPoint EditorGrid::toViewport(QPoint content) const { return content - shiftOf(content); }

// The rectangle moves as one piece, with the part that holds its centre, even where it crosses a
// frozen border.
QRect EditorGrid::toViewport(const QRect& content) const { return content.translated(-shiftOf(content.center())); }

// Not a full inverse of toViewport(): with a frozen column of 100 and a scroll of 50, content x
// 120 maps to 70, but viewport 70 maps to the column's own x 70, which is what shows there.
QPoint EditorGrid::toContent(QPoint inViewport) const {
    return inViewport + QPoint(inViewport.x() < frozenLeft_ ? 0 : horizontalScrollBar()->value(),
                               inViewport.y() < frozenTop() ? 0 : verticalScrollBar()->value());
}

void EditorGrid::keepOffFrozen(QWidget& overlay) const {
    const QRect place = overlay.geometry();
    const QRect open = scrollingView().intersected(place);
    if (open == place) overlay.clearMask();
    // An empty mask would be none at all: a point beside the widget hides all of it.
    else if (open.isEmpty()) overlay.setMask(QRegion(-1, -1, 1, 1));
    else overlay.setMask(QRegion(open.translated(-place.topLeft())));
}

int EditorGrid::lineAt(int y) const {
    // The last line starting at or above y, when y is not in the spacing after it.
    const auto after = std::upper_bound(tops_.begin(), tops_.end(), y);
    if (after == tops_.begin()) return -1;
    const int index = int(after - tops_.begin()) - 1;
    return y < tops_[std::size_t(index)] + heights_[std::size_t(index)] ? index : -1;
}

void EditorGrid::updateRanges() {
    // The last line is followed by the padding, not by the spacing: tops 8 and 42 with a last
    // height of 20 end at 70.
    const int height = tops_.empty() ? 0 : tops_.back() + heights_.back() + padding_;
    const int width = width_ + 2 * padding_;
    verticalScrollBar()->setRange(0, std::max(0, height - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

void EditorGrid::paintEvent(QPaintEvent* event) {
    if (!lines_.paint || tops_.empty()) return;
    QPainter painter(viewport());
    const QPoint origin(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const QRect all = viewport()->rect();
    const int top = frozenTop();
    const int left = frozenLeft_;
    const int last = count() - 1;
    // The scrolling content, the frozen column beside it, the frozen heading above it, and the
    // corner where both stay.
    struct Pane {
        QRect inView;
        QPoint shift;
        int first, last;
    };
    // The panes meet without overlapping. With nothing frozen, `left` and `top` are 0, the last
    // three are empty and the loop skips them.
    const Pane panes[] = {
        {QRect(QPoint(left, top), all.bottomRight()), origin, frozenLines_, last},
        {QRect(QPoint(0, top), QPoint(left - 1, all.bottom())), QPoint(0, origin.y()), frozenLines_, last},
        {QRect(QPoint(left, 0), QPoint(all.right(), top - 1)), QPoint(origin.x(), 0), 0, frozenLines_ - 1},
        {QRect(0, 0, left, top), QPoint(0, 0), 0, frozenLines_ - 1},
    };
    for (const Pane& pane : panes) {
        // After a scroll only the strip that came into view is asked for.
        const QRect exposed = pane.inView.intersected(event->rect());
        if (exposed.isEmpty() || pane.first > pane.last) continue;
        painter.save();
        painter.translate(-pane.shift);
        // The painter moves by minus the shift and the exposed part by plus the shift, so
        // paintLines() works purely in content coordinates.
        paintLines(painter, exposed.translated(pane.shift), pane.first, pane.last);
        painter.restore();
    }
    // Drawn after the panes so that no line covers it, and clipped so that the mark of a scrolled
    // cell does not run over the frozen column.
    if (hasFocus()) {
        const QRect mark = cursorPlace();
        const int reach = keyboardMarkReach;
        const QRect shown = toViewport(mark);
        const QRect column(QPoint(0, top), QPoint(left - 1, all.bottom()));
        const QRect pane = mark.center().x() < left ? column : scrollingView();
        if (!mark.isEmpty() && shown.adjusted(-reach, -reach, reach, reach).intersects(event->rect())) {
            painter.setClipRect(pane.intersected(event->rect()));
            drawKeyboardMark(painter, QRectF(shown), markCorner);
        }
        // Kept so that focusOutEvent() can erase the mark without calling the owner.
        marked_ = mark;
    }
}

void EditorGrid::paintLines(QPainter& painter, const QRect& shown, int first, int last) {
    auto from = std::upper_bound(tops_.begin(), tops_.end(), shown.top());
    const std::size_t above = from == tops_.begin() ? 0 : std::size_t(from - tops_.begin()) - 1;
    // Steps back to the line that may already cover the top edge, but not before `first`, which
    // keeps frozen lines out of the scrolling panes.
    std::size_t index = std::max(std::size_t(first), above);
    for (; int(index) <= last && tops_[index] <= shown.bottom(); ++index) {
        const QRect area = line(int(index));
        if (!area.intersects(shown)) continue;
        // Saving round each call keeps the owner's pen, font or clip changes from reaching the
        // next line.
        painter.save();
        painter.setClipRect(area.intersected(shown));
        lines_.paint(painter, int(index), area);
        painter.restore();
    }
}

void EditorGrid::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateRanges();
    // Line widths follow the viewport, so overlays need placing even when no scroll bar moved.
    if (placeOver) placeOver();
}

void EditorGrid::scrollContentsBy(int dx, int dy) {
    // The frozen heading moves only sideways, the frozen column only up and down.
    const QRect all = viewport()->rect();
    const int top = frozenTop();
    if (top == 0 && frozenLeft_ == 0) {
        viewport()->scroll(dx, dy);
    } else {
        // Scrolling a rectangle leaves child widgets where they are, unlike the plain scroll
        // above, so overlays depend on `placeOver` here.
        if (dy != 0) viewport()->scroll(0, dy, QRect(QPoint(0, top), all.bottomRight()));
        if (dx != 0) viewport()->scroll(dx, 0, QRect(QPoint(frozenLeft_, 0), all.bottomRight()));
    }
    if (placeOver) placeOver();
}

void EditorGrid::mousePressEvent(QMouseEvent* event) {
    const QPoint at = toContent(event->position().toPoint());
    pressed_ = event->button() == Qt::LeftButton ? lineAt(at.y()) : -1;
    // The keyboard goes on from the cell last pressed.
    if (pressed_ < 0 || !lines_.cells) return;
    const auto cells = lines_.cells(pressed_);
    for (std::size_t cell = 0; cell < cells.size(); ++cell) {
        // The view is not scrolled: a line moving under the mouse before the release would spoil
        // the click.
        if (cells[cell].place.contains(at - line(pressed_).topLeft())) placeCursor(pressed_, int(cell), false);
    }
}

void EditorGrid::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint at = toContent(event->position().toPoint());
    const int index = lineAt(at.y());
    // A click is a press and a release on the same line, as on a button.
    const bool clicked = event->button() == Qt::LeftButton && index >= 0 && index == pressed_;
    // Forgotten before the owner is called, since a click may change the lines.
    pressed_ = -1;
    if (clicked && lines_.click) lines_.click(index, at - line(index).topLeft());
    if (clicked) describeCursor();
}

void EditorGrid::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = toContent(event->position().toPoint());
    const int index = lineAt(at.y());
    const bool pressable = index >= 0 && lines_.pressable && lines_.pressable(index, at - line(index).topLeft());
    viewport()->setCursor(pressable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

bool EditorGrid::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QPoint at = toContent(help->pos());
        const int index = lineAt(at.y());
        const QString text = index >= 0 && lines_.tip ? lines_.tip(index, at - line(index).topLeft()) : QString();
        // An empty text also takes down a tip still showing from another place.
        if (text.isEmpty()) QToolTip::hideText();
        else QToolTip::showText(help->globalPos(), text, viewport());
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// With a frozen column of 100 and a scroll of 50, a cell at 130 to 190 shows from 80, partly under
// the column, and so is not whole.
bool EditorGrid::showsWhole(const QRect& content) const {
    const QRect view = scrollingView();
    // A cell of the frozen column shows beside the scrolling part, never under it.
    const int left = content.right() < frozenLeft_ ? 0 : view.left();
    return QRect(QPoint(left, view.top()), view.bottomRight()).contains(toViewport(content));
}

// One prototype can serve many cells, so the caller gives it a cell's state before each call.
// DrawChildren alone leaves out the window background, letting what is already painted show
// through.
void stamp(QPainter& painter, QWidget& prototype, const QRect& area) {
    if (prototype.size() != area.size()) prototype.resize(area.size());
    prototype.render(&painter, area.topLeft(), QRegion(), QWidget::DrawChildren);
}

// A width of 10 in 25 leaves 7 px on the left and 8 on the right; a size larger than `area` sticks
// out on both sides.
QRect centred(const QRect& area, QSize size) {
    return {area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2, size.width(),
            size.height()};
}

}  // namespace veltrano
