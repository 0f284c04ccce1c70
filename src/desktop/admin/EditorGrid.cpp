#include "admin/EditorGrid.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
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
    auto* frame = new QVBoxLayout(panel_);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(this);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(wide ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    viewport()->setMouseTracking(true);
    setStyleSheet(QStringLiteral("QAbstractScrollArea { background: transparent; }"));
    horizontalScrollBar()->setSingleStep(wheelStep);
    verticalScrollBar()->setSingleStep(wheelStep);
    setFocusPolicy(Qt::StrongFocus);
}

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

int EditorGrid::lineWidth() const {
    const int available = viewport()->width() - 2 * padding_;
    return horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff ? available : std::max(width_, available);
}

QRect EditorGrid::line(int index) const {
    return {padding_, tops_[std::size_t(index)], lineWidth(), heights_[std::size_t(index)]};
}

QRect EditorGrid::reveal(const QRect& content) {
    const QRect view = viewport()->rect();
    const QPoint origin(horizontalScrollBar()->value(), verticalScrollBar()->value());
    QRect shown = content.translated(-origin);
    if (shown.right() > view.right()) horizontalScrollBar()->setValue(origin.x() + shown.right() - view.right());
    if (shown.left() < 0) horizontalScrollBar()->setValue(content.left());
    if (shown.bottom() > view.bottom()) verticalScrollBar()->setValue(origin.y() + shown.bottom() - view.bottom());
    if (shown.top() < 0) verticalScrollBar()->setValue(content.top());
    return content.translated(-QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value()));
}

QPoint EditorGrid::toViewport(QPoint content) const {
    return content - QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

QPoint EditorGrid::toContent(QPoint inViewport) const {
    return inViewport + QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

int EditorGrid::lineAt(int y) const {
    // The last line starting at or above y, when y is not in the spacing after it.
    const auto after = std::upper_bound(tops_.begin(), tops_.end(), y);
    if (after == tops_.begin()) return -1;
    const int index = int(after - tops_.begin()) - 1;
    return y < tops_[std::size_t(index)] + heights_[std::size_t(index)] ? index : -1;
}

void EditorGrid::updateRanges() {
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
    painter.translate(-origin);
    // After a scroll only the strip that came into view is asked for.
    const QRect shown = event->rect().translated(origin);
    auto first = std::upper_bound(tops_.begin(), tops_.end(), shown.top());
    std::size_t index = first == tops_.begin() ? 0 : std::size_t(first - tops_.begin()) - 1;
    for (; index < tops_.size() && tops_[index] <= shown.bottom(); ++index) {
        const QRect area = line(int(index));
        if (!area.intersects(shown)) continue;
        painter.save();
        painter.setClipRect(area.intersected(shown));
        lines_.paint(painter, int(index), area);
        painter.restore();
    }
    if (hasFocus()) {
        const QRect mark = cursorPlace();
        const int reach = keyboardMarkReach;
        if (!mark.isEmpty() && mark.adjusted(-reach, -reach, reach, reach).intersects(shown))
            drawKeyboardMark(painter, QRectF(mark), markCorner);
        marked_ = mark;
    }
}

void EditorGrid::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateRanges();
    if (placeOver) placeOver();
}

void EditorGrid::scrollContentsBy(int dx, int dy) {
    viewport()->scroll(dx, dy);
    if (placeOver) placeOver();
}

void EditorGrid::mousePressEvent(QMouseEvent* event) {
    const QPoint at = toContent(event->position().toPoint());
    pressed_ = event->button() == Qt::LeftButton ? lineAt(at.y()) : -1;
    // The keyboard goes on from the cell last pressed.
    if (pressed_ < 0 || !lines_.cells) return;
    const auto cells = lines_.cells(pressed_);
    for (std::size_t cell = 0; cell < cells.size(); ++cell) {
        if (cells[cell].place.contains(at - line(pressed_).topLeft())) placeCursor(pressed_, int(cell), false);
    }
}

void EditorGrid::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint at = toContent(event->position().toPoint());
    const int index = lineAt(at.y());
    // A click is a press and a release on the same line, as on a button.
    const bool clicked = event->button() == Qt::LeftButton && index >= 0 && index == pressed_;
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
        if (text.isEmpty()) QToolTip::hideText();
        else QToolTip::showText(help->globalPos(), text, viewport());
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void EditorGrid::keyPressEvent(QKeyEvent* event) {
    if (!settleCursor()) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const std::vector<Cell> cells = lines_.cells(cursorLine_);
    const Cell cell = cells[std::size_t(cursorCell_)];
    switch (event->key()) {
    case Qt::Key_Left: placeCursor(cursorLine_, cursorCell_ - 1, true); break;
    case Qt::Key_Right: placeCursor(cursorLine_, cursorCell_ + 1, true); break;
    case Qt::Key_Home: placeCursor(cursorLine_, 0, true); break;
    case Qt::Key_End: placeCursor(cursorLine_, int(cells.size()) - 1, true); break;
    case Qt::Key_Up: moveCursorLines(-1); break;
    case Qt::Key_Down: moveCursorLines(1); break;
    case Qt::Key_Space: act(cell); break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (cell.kind == Cell::toggle) {
            event->ignore();
            return;
        }
        act(cell);
        break;
    default: {
        const QString text = event->text();
        const bool typing = cell.kind == Cell::typed && !text.isEmpty() && text.front().isPrint() &&
                            !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        if (!typing) {
            QAbstractScrollArea::keyPressEvent(event);
            return;
        }
        // The key opens the field, and is its first.
        act(cell);
        if (QWidget* opened = QApplication::focusWidget(); opened && opened != this) {
            QKeyEvent typed(QEvent::KeyPress, event->key(), event->modifiers(), text);
            QCoreApplication::sendEvent(opened, &typed);
        }
    }
    }
    event->accept();
}

// The cursor's cell is marked only while the list has the focus. Reached anew, it starts in what
// shows when its line has gone out of view.
void EditorGrid::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    const QRect view(toContent(QPoint(0, 0)), viewport()->size());
    if (cursorLine_ < 0 || cursorLine_ >= count() || !line(cursorLine_).intersects(view)) {
        int first = int(std::upper_bound(tops_.begin(), tops_.end(), view.top()) - tops_.begin()) - 1;
        if (first < 0 || tops_[std::size_t(first)] + heights_[std::size_t(first)] <= view.top()) ++first;
        cursorLine_ = first;
        cursorCell_ = 0;
    }
    redrawMark(cursorPlace());
    describeCursor();
}

// Without asking the owner, which may be on its way out.
void EditorGrid::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    redrawMark(marked_);
}

void EditorGrid::leaveBy(QWidget& overlay) {
    overlay.installEventFilter(this);
    if (auto* picker = qobject_cast<QComboBox*>(&overlay)) picker->view()->window()->installEventFilter(this);
}

bool EditorGrid::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = watched->isWidgetType() ? static_cast<QWidget*>(watched) : nullptr;
    if (widget && widget->isWindow() && event->type() == QEvent::Hide) {
        // A picker's choices closed, chosen from or not.
        if (auto* picker = qobject_cast<QComboBox*>(widget->parentWidget()); picker && picker->isVisible()) leave(*picker, 0);
        return false;
    }
    if (widget && !widget->isWindow() && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter: leave(*widget, 0); return true;
        case Qt::Key_Tab: leave(*widget, 1); return true;
        case Qt::Key_Backtab: leave(*widget, -1); return true;
        default: break;
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

// What was typed is already in the working copy: the widget goes, and its cell is drawn again.
void EditorGrid::leave(QWidget& overlay, int tab) {
    setFocus(Qt::OtherFocusReason);
    overlay.hide();
    redraw();
    if (tab != 0) focusNextPrevChild(tab > 0);
}

bool EditorGrid::settleCursor() {
    if (!lines_.cells || tops_.empty()) return false;
    // The nearest line with cells, the next before the previous.
    const int start = std::clamp(cursorLine_, 0, count() - 1);
    for (int distance = 0; distance < count(); ++distance) {
        for (const int candidate : {start + distance, start - distance}) {
            if (candidate < 0 || candidate >= count()) continue;
            const int cells = int(lines_.cells(candidate).size());
            if (cells == 0) continue;
            if (candidate != cursorLine_) cursorCell_ = 0;
            cursorLine_ = candidate;
            cursorCell_ = std::clamp(cursorCell_, 0, cells - 1);
            return true;
        }
    }
    return false;
}

std::optional<EditorGrid::Cell> EditorGrid::cursorCell() {
    if (!settleCursor()) return std::nullopt;
    return lines_.cells(cursorLine_)[std::size_t(cursorCell_)];
}

QRect EditorGrid::cursorPlace() {
    const auto cell = cursorCell();
    return cell ? cell->place.translated(line(cursorLine_).topLeft()) : QRect();
}

void EditorGrid::placeCursor(int line, int cell, bool show) {
    const QRect before = cursorPlace();
    cursorLine_ = line;
    cursorCell_ = cell;
    const QRect place = cursorPlace();
    if (show && !place.isEmpty()) {
        const QRect whole = this->line(cursorLine_);
        const int reach = keyboardMarkReach;
        reveal(QRect(place.left(), whole.top(), place.width(), whole.height()).adjusted(-reach, -reach, reach, reach));
    }
    redrawMark(before);
    redrawMark(place);
    describeCursor();
}

void EditorGrid::moveCursorLines(int step) {
    const int x = cursorPlace().center().x();
    for (int next = cursorLine_ + step; next >= 0 && next < count(); next += step) {
        const auto cells = lines_.cells(next);
        if (cells.empty()) continue;
        // The cell nearest below or above, as a column of the list.
        const int left = line(next).left();
        const auto nearest = std::min_element(cells.begin(), cells.end(), [&](const Cell& one, const Cell& other) {
            return std::abs(one.place.center().x() + left - x) < std::abs(other.place.center().x() + left - x);
        });
        placeCursor(next, int(nearest - cells.begin()), true);
        return;
    }
}

void EditorGrid::act(const Cell& cell) {
    if (lines_.click) lines_.click(cursorLine_, cell.place.center());
    // Lines may have come or gone: the cursor stays on the line of that number.
    redraw();
    describeCursor();
}

void EditorGrid::describeCursor() {
    if (!lines_.describe) return;
    const auto cell = cursorCell();
    setAccessibleDescription(cell ? lines_.describe(cursorLine_, cell->place.center()) : QString());
}

void EditorGrid::redrawMark(const QRect& place) {
    if (place.isEmpty()) return;
    const int reach = keyboardMarkReach + 1;
    viewport()->update(QRect(toViewport(place.topLeft()), place.size()).adjusted(-reach, -reach, reach, reach));
}

void stamp(QPainter& painter, QWidget& prototype, const QRect& area) {
    if (prototype.size() != area.size()) prototype.resize(area.size());
    prototype.render(&painter, area.topLeft(), QRegion(), QWidget::DrawChildren);
}

QRect centred(const QRect& area, QSize size) {
    return {area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2, size.width(),
            size.height()};
}

}  // namespace veltrano
