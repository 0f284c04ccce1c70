#include "admin/VisibleRows.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <cstdlib>

namespace veltrano {

namespace {

bool takesTabFocus(const QWidget* widget) { return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus; }

}  // namespace

VisibleRows::VisibleRows(Make make, Bind bind, Spacing spacing, QWidget* parent)
    : QScrollArea(parent), make_(std::move(make)), bind_(std::move(bind)), spacing_(spacing) {
    setWidgetResizable(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    content_ = new QWidget;
    setWidget(content_);
    headerBand_ = new QWidget(this);
    leadingBand_ = new QWidget(this);
    // The table is one stop of the window's chain until it has rows to enter.
    setFocusPolicy(Qt::NoFocus);
    // A scroll bar that comes or goes changes the viewport, not the area.
    viewport()->installEventFilter(this);
}

void VisibleRows::setHeader(QWidget* header, QWidget* corner) {
    header_ = header;
    header_->setParent(headerBand_);
    header_->show();
    corner_ = corner;
    if (corner_) {
        corner_->setParent(this);
        corner_->show();
    }
    resizeContent();
}

void VisibleRows::setLeadingColumn(int width, Make make, Bind bind) {
    leadingWidth_ = width;
    makeLeading_ = std::move(make);
    bindLeading_ = std::move(bind);
    resizeContent();
}

void VisibleRows::setShape(int rows, int width) {
    rows_ = std::max(0, rows);
    width_ = width;
    setFocusPolicy(rows_ > 0 ? Qt::TabFocus : Qt::NoFocus);
    resizeContent();
    place(true);
}

void VisibleRows::rebind() { place(true); }

QWidget* VisibleRows::makeRow() {
    QWidget* row = make_(content_);
    if (makeLeading_) leadingOf_[row] = makeLeading_(leadingBand_);
    // The window's own chain holds rows in the order they were made, which scrolling shuffles: the
    // table walks them itself, in the order they are shown.
    std::vector<QWidget*>& stops = stops_[row];
    for (QWidget* control : row->findChildren<QWidget*>()) {
        if (!takesTabFocus(control)) continue;
        control->setFocusPolicy(Qt::FocusPolicy(control->focusPolicy() & ~Qt::TabFocus));
        control->installEventFilter(this);
        stops.push_back(control);
    }
    return row;
}

int VisibleRows::rowHeight() {
    if (rowHeight_ == 0 && rows_ > 0) {
        // Rows are alike: the first one made says how tall they all are.
        QWidget* row = spare_.empty() ? makeRow() : spare_.back();
        if (spare_.empty()) spare_.push_back(row);
        row->hide();
        if (const auto found = leadingOf_.find(row); found != leadingOf_.end()) found->second->hide();
        bind_(row, 0);
        rowHeight_ = row->sizeHint().height();
    }
    return rowHeight_;
}

int VisibleRows::pitch() { return rowHeight() + spacing_.between; }

int VisibleRows::headerBand() const {
    return header_ ? spacing_.margins.top() + header_->sizeHint().height() + spacing_.between : 0;
}

int VisibleRows::leadingBand() const { return makeLeading_ ? spacing_.margins.left() + leadingWidth_ : 0; }

int VisibleRows::rowsTop() const { return header_ ? 0 : spacing_.margins.top(); }

int VisibleRows::rowsLeft() const { return makeLeading_ ? 0 : spacing_.margins.left(); }

int VisibleRows::bodyWidth() const {
    if (width_ > 0) return width_ - (makeLeading_ ? leadingWidth_ : 0);
    return std::max(0, viewport()->width() - rowsLeft() - spacing_.margins.right());
}

int VisibleRows::naturalHeight() {
    const int rows = rows_ > 0 ? rows_ * rowHeight() + (rows_ - 1) * spacing_.between : 0;
    return headerBand() + rowsTop() + rows + spacing_.margins.bottom();
}

QWidget* VisibleRows::rowWidget(int index) const {
    const auto found = shown_.find(index);
    return found == shown_.end() ? nullptr : found->second;
}

QWidget* VisibleRows::leadingCell(int index) const {
    const auto found = leadingOf_.find(rowWidget(index));
    return found == leadingOf_.end() ? nullptr : found->second;
}

void VisibleRows::resizeContent() {
    const QMargins frozen(leadingBand(), headerBand(), 0, 0);
    if (viewportMargins() != frozen) setViewportMargins(frozen);
    content_->resize(rowsLeft() + bodyWidth() + spacing_.margins.right(), naturalHeight() - headerBand());
    placeFrozen();
}

void VisibleRows::placeFrozen() {
    const QRect view = viewport()->geometry();
    const int top = headerBand();
    const int left = leadingBand();
    headerBand_->setGeometry(view.left(), view.top() - top, view.width(), top);
    if (header_) {
        header_->setGeometry(rowsLeft() - horizontalScrollBar()->value(), spacing_.margins.top(), bodyWidth(),
                             header_->sizeHint().height());
    }
    if (corner_) {
        corner_->setGeometry(view.left() - left + spacing_.margins.left(), view.top() - top + spacing_.margins.top(),
                             leadingWidth_, header_ ? header_->sizeHint().height() : 0);
    }
    leadingBand_->setGeometry(view.left() - left, view.top(), left, view.height());
    for (const auto& [index, row] : shown_) {
        if (const auto found = leadingOf_.find(row); found != leadingOf_.end())
            found->second->setGeometry(spacing_.margins.left(), row->y() - verticalScrollBar()->value(), leadingWidth_, rowHeight_);
    }
}

void VisibleRows::place(bool bindAll) {
    const int step = pitch();
    int first = 0;
    int last = -1;
    if (rows_ > 0 && step > 0) {
        // The area's own height rather than its viewport's: before the area is first shown the
        // viewport has not been laid out yet, and a row too many costs nothing.
        const int from = verticalScrollBar()->value() - rowsTop();
        first = std::clamp(from / step, 0, rows_ - 1);
        last = std::clamp((from + std::max(height(), viewport()->height())) / step, 0, rows_ - 1);
    }
    for (auto it = shown_.begin(); it != shown_.end();) {
        if (it->first >= first && it->first <= last) {
            ++it;
            continue;
        }
        QWidget* row = it->second;
        // A control in use goes out of view with its row, which is someone else's next: the
        // keyboard stays with the table, to come back into the rows in view.
        if (QWidget* focused = QApplication::focusWidget(); focused && row->isAncestorOf(focused)) {
            if (focusPolicy() != Qt::NoFocus) setFocus(Qt::OtherFocusReason);
            else focused->clearFocus();
        }
        row->hide();
        if (const auto found = leadingOf_.find(row); found != leadingOf_.end()) found->second->hide();
        spare_.push_back(row);
        it = shown_.erase(it);
    }
    const int width = bodyWidth();
    for (int index = first; index <= last; ++index) {
        auto found = shown_.find(index);
        const bool fresh = found == shown_.end();
        if (fresh) {
            QWidget* row = nullptr;
            if (spare_.empty()) {
                row = makeRow();
            } else {
                row = spare_.back();
                spare_.pop_back();
            }
            found = shown_.emplace(index, row).first;
        }
        QWidget* row = found->second;
        QWidget* cell = nullptr;
        if (const auto leading = leadingOf_.find(row); leading != leadingOf_.end()) cell = leading->second;
        if (fresh || bindAll) {
            bind_(row, index);
            if (cell) bindLeading_(cell, index);
        }
        row->setGeometry(rowsLeft(), rowsTop() + index * step, width, rowHeight_);
        if (fresh) {
            row->show();
            if (cell) cell->show();
        }
    }
    placeFrozen();
}

QWidget* VisibleRows::showRow(int index) {
    if (index < 0 || index >= rows_) return nullptr;
    const int top = rowsTop() + index * pitch();
    QScrollBar* bar = verticalScrollBar();
    const int view = viewport()->height();
    if (top < bar->value()) {
        bar->setValue(top);
    } else if (top + rowHeight_ > bar->value() + view) {
        bar->setValue(top + rowHeight_ - view);
    }
    place(false);
    return rowWidget(index);
}

std::vector<QWidget*> VisibleRows::stopsOf(QWidget* row) const {
    std::vector<QWidget*> stops;
    const auto found = stops_.find(row);
    if (found == stops_.end()) return stops;
    for (QWidget* control : found->second)
        if (control->isEnabled() && control->isVisibleTo(row)) stops.push_back(control);
    // In the order they are shown, whatever order they were made in.
    std::stable_sort(stops.begin(), stops.end(), [row](QWidget* one, QWidget* other) {
        return one->mapTo(row, QPoint(0, 0)).x() < other->mapTo(row, QPoint(0, 0)).x();
    });
    return stops;
}

std::optional<VisibleRows::Stop> VisibleRows::stopOf(QWidget* control) const {
    if (!control) return std::nullopt;
    for (const auto& [index, row] : shown_) {
        if (!row->isAncestorOf(control)) continue;
        for (QWidget* candidate : stops_.at(row))
            if (candidate == control) return Stop{index, control};
        return std::nullopt;
    }
    return std::nullopt;
}

bool VisibleRows::enterRow(int index, int step, std::optional<int> column, bool last) {
    for (; index >= 0 && index < rows_; index += step) {
        QWidget* row = showRow(index);
        if (!row) return false;
        const auto stops = stopsOf(row);
        if (stops.empty()) continue;
        QWidget* chosen = last ? stops.back() : stops.front();
        if (column) {
            const auto distance = [&](QWidget* control) {
                const int left = control->mapTo(row, QPoint(0, 0)).x();
                // Inside a control wider than the gap to its neighbours (a row of rights) is nearest.
                if (*column >= left && *column < left + control->width()) return 0;
                return std::min(std::abs(*column - left), std::abs(*column - (left + control->width() - 1)));
            };
            chosen = *std::min_element(stops.begin(), stops.end(),
                                       [&](QWidget* one, QWidget* other) { return distance(one) < distance(other); });
        }
        focusFromKeyboard(chosen, step > 0);
        return true;
    }
    return false;
}

void VisibleRows::focusFromKeyboard(QWidget* control, bool forward) {
    // The keyboard's mark shows wherever the keys put the focus, as after a Tab, whichever key it was.
    window()->setAttribute(Qt::WA_KeyboardFocusChange);
    control->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

bool VisibleRows::focusPast(QWidget& area, bool next) {
    QWidget* candidate = &area;
    while (true) {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (!candidate || candidate == &area) return false;
        if (area.isAncestorOf(candidate) || !takesTabFocus(candidate) || candidate->focusProxy()) continue;
        if (candidate->window() != area.window() || !candidate->isVisibleTo(area.window()) || !candidate->isEnabled()) continue;
        candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
}

bool VisibleRows::focusNextPrevChild(bool next) {
    QWidget* focused = QApplication::focusWidget();
    // Left to the table when its row scrolled away: back into the rows in view.
    if (focused == this && enterView(next)) return true;
    const auto from = stopOf(focused);
    if (!from) return QScrollArea::focusNextPrevChild(next);
    if (moveWithin(*from, next ? 1 : -1)) return true;
    if (enterRow(from->index + (next ? 1 : -1), next ? 1 : -1, std::nullopt, !next)) return true;
    return focusPast(*this, next);
}

bool VisibleRows::moveWithin(const Stop& from, int step) {
    QWidget* row = rowWidget(from.index);
    const auto stops = stopsOf(row);
    const auto at = std::find(stops.begin(), stops.end(), from.control);
    if (at == stops.end()) return false;
    const auto to = at - stops.begin() + step;
    if (to < 0 || to >= std::ptrdiff_t(stops.size())) return false;
    focusFromKeyboard(stops[std::size_t(to)], step > 0);
    return true;
}

bool VisibleRows::moveByRows(const Stop& from, int target) {
    target = std::clamp(target, 0, rows_ - 1);
    if (target == from.index) return true;
    const QWidget* row = rowWidget(from.index);
    const int column = from.control->mapTo(row, QPoint(0, 0)).x() + from.control->width() / 2;
    const int step = target > from.index ? 1 : -1;
    // A page away, the view moves a page too, as the rows' own scroll bar would.
    if (std::abs(target - from.index) > 1) {
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(bar->value() + (target - from.index) * pitch());
    }
    // Past a row without controls, on to the nearest that has one; none: back the other way.
    return enterRow(target, step, column, false) || enterRow(target - step, -step, column, false);
}

void VisibleRows::focusInEvent(QFocusEvent* event) {
    QScrollArea::focusInEvent(event);
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        enterView(event->reason() == Qt::TabFocusReason);
}

bool VisibleRows::enterView(bool forward) {
    // Into the rows the operator sees: the first wholly in view going down, the last going up.
    const int step = pitch();
    if (rows_ == 0 || step <= 0) return false;
    const int top = verticalScrollBar()->value() - rowsTop();
    const int bottom = top + viewport()->height();
    const int first = std::clamp((top + step - 1) / step, 0, rows_ - 1);
    const int last = std::clamp((bottom - rowHeight_) / step, 0, rows_ - 1);
    return forward ? enterRow(first, 1, std::nullopt, false) : enterRow(std::max(first, last), -1, std::nullopt, true);
}

void VisibleRows::keyPressEvent(QKeyEvent* event) {
    // What a control of a row left unused: Home and End go to the first and last row, Left and
    // Right to the neighbouring control, never scrolling the view away from the focus.
    const auto from = stopOf(QApplication::focusWidget());
    if (from && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Home: moveByRows(*from, 0); event->accept(); return;
        case Qt::Key_End: moveByRows(*from, rows_ - 1); event->accept(); return;
        case Qt::Key_Left: moveWithin(*from, -1); event->accept(); return;
        case Qt::Key_Right: moveWithin(*from, 1); event->accept(); return;
        default: break;
        }
    }
    QScrollArea::keyPressEvent(event);
}

bool VisibleRows::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewport()) {
        if (event->type() == QEvent::Resize) {
            resizeContent();
            place(false);
        }
        return QScrollArea::eventFilter(watched, event);
    }
    auto* control = qobject_cast<QWidget*>(watched);
    if (!control) return false;
    if (event->type() == QEvent::FocusIn) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // A click lands where the pointer is: the row does not move under it.
        if (reason != Qt::MouseFocusReason && reason != Qt::PopupFocusReason) bringIntoView(control);
    } else if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const auto from = stopOf(control);
        if (!from) return false;
        const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
        // Ctrl+Home and Ctrl+End reach the first and last row from any control, a text field's too.
        if (modifiers == Qt::ControlModifier && key->key() == Qt::Key_Home) return moveByRows(*from, 0);
        if (modifiers == Qt::ControlModifier && key->key() == Qt::Key_End) return moveByRows(*from, rows_ - 1);
        if (modifiers != Qt::NoModifier) return false;
        // Up and down are the rows' before any control's; a picker's Home and End would change
        // its value rather than go to the first or last row.
        const int page = std::max(1, viewport()->height() / std::max(1, pitch()) - 1);
        switch (key->key()) {
        case Qt::Key_Up: return moveByRows(*from, from->index - 1);
        case Qt::Key_Down: return moveByRows(*from, from->index + 1);
        case Qt::Key_PageUp: return moveByRows(*from, from->index - page);
        case Qt::Key_PageDown: return moveByRows(*from, from->index + page);
        case Qt::Key_Home:
            if (qobject_cast<QComboBox*>(control)) return moveByRows(*from, 0);
            break;
        case Qt::Key_End:
            if (qobject_cast<QComboBox*>(control)) return moveByRows(*from, rows_ - 1);
            break;
        default: break;
        }
    }
    return false;
}

void VisibleRows::bringIntoView(QWidget* control) {
    const auto stop = stopOf(control);
    if (!stop || !showRow(stop->index)) return;
    // Sideways the control comes wholly into view when it fits; a wider one (a row of rights)
    // brings its own part into view.
    const QRect place(control->mapTo(content_, QPoint(0, 0)), control->size());
    QScrollBar* bar = horizontalScrollBar();
    const int view = viewport()->width();
    if (place.width() <= view) {
        if (place.left() < bar->value()) {
            bar->setValue(place.left());
        } else if (place.left() + place.width() > bar->value() + view) {
            bar->setValue(place.left() + place.width() - view);
        }
    }
    // And the part of it the table shows, into the view of any area the table is in.
    const QRect shown = QRect(control->mapTo(viewport(), QPoint(0, 0)), control->size()).intersected(viewport()->rect());
    for (QWidget* holder = parentWidget(); holder; holder = holder->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(holder);
        if (!area || !area->widget() || !area->widget()->isAncestorOf(this)) continue;
        const QRect there(viewport()->mapTo(area->widget(), shown.topLeft()), shown.size());
        area->ensureVisible(there.center().x(), there.center().y(), there.width() / 2 + 1, there.height() / 2 + 1);
    }
}

bool VisibleRows::event(QEvent* event) {
    const bool handled = QScrollArea::event(event);
    // The window's style keeps scroll areas out of the Tab chain; this one is the way into its rows.
    if (event->type() == QEvent::Polish) setFocusPolicy(rows_ > 0 ? Qt::TabFocus : Qt::NoFocus);
    return handled;
}

void VisibleRows::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    resizeContent();
    place(false);
}

void VisibleRows::scrollContentsBy(int dx, int dy) {
    QScrollArea::scrollContentsBy(dx, dy);
    if (dy != 0) {
        place(false);
    } else if (dx != 0) {
        placeFrozen();
    }
}

}  // namespace veltrano
