// The keyboard in the console's list of users: it walks the users, whose rows are handed from user
// to user as the list scrolls, rather than the rows the window's Tab chain happens to hold.
#include <QAbstractButton>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

#include "admin/VisibleRows.h"
#include "ui/PressToTalkSurface.h"
#include "ui/UsersPanel.h"

namespace veltrano {

UserRow* UsersPanel::rowOf(QWidget* control) const {
    if (!control) return nullptr;
    for (const auto& [user, row] : shown_)
        if (row->isAncestorOf(control)) return row;
    return nullptr;
}

std::vector<QWidget*> UsersPanel::stopsOf(UserRow& row) {
    std::vector<QWidget*> stops;
    for (QWidget* control : {static_cast<QWidget*>(&row.checkBox()), static_cast<QWidget*>(&row.surface())})
        if (control->isEnabled() && (control->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) stops.push_back(control);
    return stops;
}

void UsersPanel::focusFromKeyboard(QWidget* control, bool forward) {
    // The keyboard's mark shows wherever the keys put the focus, whichever key it was.
    window()->setAttribute(Qt::WA_KeyboardFocusChange);
    movingFocus_ = true;
    control->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    movingFocus_ = false;
}

bool UsersPanel::enterUser(std::ptrdiff_t index, int step, std::optional<std::size_t> column, bool last) {
    for (; index >= 0 && index < std::ptrdiff_t(order_.size()); index += step) {
        UserRow* row = scrollTo(order_[std::size_t(index)]);
        if (!row) continue;
        const auto stops = stopsOf(*row);
        if (stops.empty()) continue;
        QWidget* chosen = column ? stops[std::min(*column, stops.size() - 1)] : last ? stops.back() : stops.front();
        focusFromKeyboard(chosen, step > 0);
        return true;
    }
    return false;
}

bool UsersPanel::enterView(bool forward) {
    if (tops_.size() != order_.size() + 1 || order_.empty()) return false;
    const int top = scroll_->verticalScrollBar()->value();
    const int bottom = top + scroll_->viewport()->height();
    // The first user wholly in view going down, the last going up.
    const auto first = std::lower_bound(tops_.begin(), tops_.end() - 1, top) - tops_.begin();
    auto last = std::upper_bound(tops_.begin() + 1, tops_.end(), bottom + listSpacing) - tops_.begin() - 2;
    last = std::max<std::ptrdiff_t>(last, first);
    return forward ? enterUser(first, 1, std::nullopt, false) : enterUser(last, -1, std::nullopt, true);
}

bool UsersPanel::focusNextPrevChild(bool next) {
    QWidget* focused = QApplication::focusWidget();
    // Left to the list when its user scrolled away: back into the users in view.
    if (focused == scroll_ && enterView(next)) return true;
    UserRow* row = rowOf(focused);
    if (!row) return RoundedPanel::focusNextPrevChild(next);
    const auto stops = stopsOf(*row);
    const auto at = std::find(stops.begin(), stops.end(), focused) - stops.begin();
    const auto to = at + (next ? 1 : -1);
    if (at < std::ptrdiff_t(stops.size()) && to >= 0 && to < std::ptrdiff_t(stops.size())) {
        focusFromKeyboard(stops[std::size_t(to)], next);
        return true;
    }
    const auto index = std::ptrdiff_t(index_.at(row->user()));
    if (enterUser(index + (next ? 1 : -1), next ? 1 : -1, std::nullopt, !next)) return true;
    return VisibleRows::focusPast(*scroll_, next);
}

bool UsersPanel::moveByUsers(UserRow& row, QWidget* control, int key) {
    const auto stops = stopsOf(row);
    const auto column = std::size_t(std::max<std::ptrdiff_t>(0, std::find(stops.begin(), stops.end(), control) - stops.begin()));
    const auto index = std::ptrdiff_t(index_.at(row.user()));
    const auto count = std::ptrdiff_t(order_.size());
    // A screenful: the user whose row starts a view's height further on.
    const auto pageFrom = [&](int direction) {
        const int target = tops_[std::size_t(index)] + direction * scroll_->viewport()->height();
        const auto found = std::upper_bound(tops_.begin(), tops_.end() - 1, target) - tops_.begin() - 1;
        return std::clamp<std::ptrdiff_t>(found, 0, count - 1);
    };
    std::ptrdiff_t target = index;
    switch (key) {
    case Qt::Key_Up: target = index - 1; break;
    case Qt::Key_Down: target = index + 1; break;
    case Qt::Key_PageUp: target = std::min(pageFrom(-1), index - 1); break;
    case Qt::Key_PageDown: target = std::max(pageFrom(1), index + 1); break;
    case Qt::Key_Home: target = 0; break;
    case Qt::Key_End: target = count - 1; break;
    default: return false;
    }
    target = std::clamp<std::ptrdiff_t>(target, 0, count - 1);
    if (target == index) return true;
    const int step = target > index ? 1 : -1;
    // Past users without controls (heard, not direct), on to the nearest that has one.
    enterUser(target, step, column, false) || enterUser(target - step, -step, column, false);
    return true;
}

void UsersPanel::bringIntoView(UserRow& row) {
    scrollTo(row.user());
    for (QWidget* holder = scroll_->parentWidget(); holder; holder = holder->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(holder); area && area->widget() && area->widget()->isAncestorOf(&row))
            area->ensureWidgetVisible(&row, 0, 0);
    }
}

}  // namespace veltrano
