// The keyboard's side of `EditorGrid`: the cursor over the cells that act, the keys that walk it
// with the view following, its mark, and the widgets laid over a cell giving the keys back.
#include "admin/EditorGrid.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QScrollBar>

#include <algorithm>
#include <cstdlib>

#include "admin/AdminWidgets.h"

namespace veltrano {

void EditorGrid::keyPressEvent(QKeyEvent* event) {
    if (!settleCursor()) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const std::vector<Cell> cells = lines_.cells(cursorLine_);
    const Cell cell = cells[std::size_t(cursorCell_)];
    const bool control = event->modifiers() & Qt::ControlModifier;
    const auto acted = [&] {
        // What a key does, it does where the operator sees it: the view goes back to the cell first.
        placeCursor(cursorLine_, cursorCell_, true);
        act(cell);
    };
    switch (event->key()) {
    case Qt::Key_Left: placeCursor(cursorLine_, cursorCell_ - 1, true); break;
    case Qt::Key_Right: placeCursor(cursorLine_, cursorCell_ + 1, true); break;
    case Qt::Key_Home:
        if (control) moveCursorLines(-count());
        placeCursor(cursorLine_, 0, true);
        break;
    case Qt::Key_End:
        if (control) moveCursorLines(count());
        placeCursor(cursorLine_, int(lines_.cells(cursorLine_).size()) - 1, true);
        break;
    case Qt::Key_Up: moveCursorLines(-1); break;
    case Qt::Key_Down: moveCursorLines(1); break;
    case Qt::Key_PageUp: moveCursorPage(-1); break;
    case Qt::Key_PageDown: moveCursorPage(1); break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // Ctrl+Tab: past the whole list at once, as out of any widget that takes Tab itself.
        if (!control) {
            QAbstractScrollArea::keyPressEvent(event);
            return;
        }
        QAbstractScrollArea::focusNextPrevChild(event->key() == Qt::Key_Tab &&
                                                !(event->modifiers() & Qt::ShiftModifier));
        break;
    case Qt::Key_Space: acted(); break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (cell.kind == Cell::toggle) {
            event->ignore();
            return;
        }
        acted();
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
        acted();
        if (QWidget* opened = QApplication::focusWidget(); opened && opened != this) {
            QKeyEvent typed(QEvent::KeyPress, event->key(), event->modifiers(), text);
            QCoreApplication::sendEvent(opened, &typed);
        }
    }
    }
    event->accept();
}

// Tab and Shift+Tab walk the cells, line after line, and leave the list only past its ends.
bool EditorGrid::focusNextPrevChild(bool next) {
    if (hasFocus() && settleCursor()) {
        const int step = next ? 1 : -1;
        if (const int cell = cursorCell_ + step; cell >= 0 && cell < int(lines_.cells(cursorLine_).size())) {
            placeCursor(cursorLine_, cell, true);
            return true;
        }
        for (int other = cursorLine_ + step; other >= 0 && other < count(); other += step) {
            const int cells = int(lines_.cells(other).size());
            if (cells == 0) continue;
            placeCursor(other, next ? 0 : cells - 1, true);
            return true;
        }
    }
    return QAbstractScrollArea::focusNextPrevChild(next);
}

// The cursor's cell is marked only while the list has the focus. Reached anew, the cursor stays
// where it was when its cell shows whole, and otherwise starts on the first line that does
// (the last, coming back with Shift+Tab).
void EditorGrid::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // A click places the cursor itself, where the view stands.
    if (event->reason() != Qt::MouseFocusReason) cursorIntoView(event->reason() == Qt::BacktabFocusReason);
    redrawMark(cursorPlace());
    describeCursor();
}

void EditorGrid::cursorIntoView(bool last) {
    if (!settleCursor() || showsWhole(cursorPlace())) return;
    const QRect view = scrollingView();
    const auto whole = [&](int index) {
        const QRect shown = toViewport(line(index));
        return shown.top() >= view.top() && shown.bottom() <= view.bottom();
    };
    int chosen = -1;
    for (int index = frozenLines_; index < count(); ++index) {
        if (toViewport(line(index)).top() > view.bottom()) break;
        if (!whole(index) || lines_.cells(index).empty()) continue;
        chosen = index;
        if (!last) break;
    }
    // A line taller than the view: the cursor's own, scrolled to.
    if (chosen < 0) {
        placeCursor(cursorLine_, cursorCell_, true);
        return;
    }
    placeCursor(chosen, last ? int(lines_.cells(chosen).size()) - 1 : 0, true);
}

QRect EditorGrid::cursorInView() {
    const QRect place = cursorPlace();
    return place.isEmpty() ? QRect() : toViewport(place);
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

int EditorGrid::nearestCell(int line, int x) const {
    const auto cells = lines_.cells(line);
    if (cells.empty()) return 0;
    const int left = this->line(line).left();
    const auto nearest = std::min_element(cells.begin(), cells.end(), [&](const Cell& one, const Cell& other) {
        return std::abs(one.place.center().x() + left - x) < std::abs(other.place.center().x() + left - x);
    });
    return int(nearest - cells.begin());
}

// `step` lines on, skipping those without cells, or as far as there are.
void EditorGrid::moveCursorLines(int step) {
    const int x = cursorPlace().center().x();
    const int direction = step < 0 ? -1 : 1;
    int target = -1;
    int left = std::abs(step);
    for (int next = cursorLine_ + direction; next >= 0 && next < count() && left > 0; next += direction) {
        if (lines_.cells(next).empty()) continue;
        target = next;
        --left;
    }
    if (target >= 0) placeCursor(target, nearestCell(target, x), true);
}

// A screenful of lines on, the cursor staying where it shows while the view moves under it.
void EditorGrid::moveCursorPage(int step) {
    const int page = std::max(1, scrollingView().height());
    const int x = cursorPlace().center().x();
    const int goal = tops_[std::size_t(cursorLine_)] + step * page;
    int target = cursorLine_;
    for (int next = cursorLine_ + step; next >= 0 && next < count(); next += step) {
        if (step > 0 ? tops_[std::size_t(next)] > goal : tops_[std::size_t(next)] < goal) {
            if (target == cursorLine_ && !lines_.cells(next).empty()) target = next;
            break;
        }
        if (!lines_.cells(next).empty()) target = next;
    }
    if (target == cursorLine_) return;
    const int moved = tops_[std::size_t(target)] - tops_[std::size_t(cursorLine_)];
    verticalScrollBar()->setValue(verticalScrollBar()->value() + moved);
    placeCursor(target, nearestCell(target, x), true);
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
    viewport()->update(toViewport(place).adjusted(-reach, -reach, reach, reach));
}

}  // namespace veltrano
