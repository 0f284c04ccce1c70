#include "admin/VisibleRows.h"

#include <QApplication>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>

namespace veltrano {

VisibleRows::VisibleRows(Make make, Bind bind, Spacing spacing, QWidget* parent)
    : QScrollArea(parent), make_(std::move(make)), bind_(std::move(bind)), spacing_(spacing) {
    setWidgetResizable(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    content_ = new QWidget;
    setWidget(content_);
}

void VisibleRows::setHeader(QWidget* header) {
    header_ = header;
    header_->setParent(content_);
    header_->show();
    resizeContent();
}

void VisibleRows::setShape(int rows, int width) {
    rows_ = std::max(0, rows);
    width_ = width;
    resizeContent();
    place(true);
}

void VisibleRows::rebind() { place(true); }

int VisibleRows::rowHeight() {
    if (rowHeight_ == 0 && rows_ > 0) {
        // Rows are alike: the first one made says how tall they all are.
        QWidget* row = spare_.empty() ? make_(content_) : spare_.back();
        if (spare_.empty()) spare_.push_back(row);
        row->hide();
        bind_(row, 0);
        rowHeight_ = row->sizeHint().height();
    }
    return rowHeight_;
}

int VisibleRows::top() const {
    const int header = header_ ? header_->sizeHint().height() + spacing_.between : 0;
    return spacing_.margins.top() + header;
}

int VisibleRows::naturalHeight() {
    const int rows = rows_ > 0 ? rows_ * rowHeight() + (rows_ - 1) * spacing_.between : 0;
    const int header = header_ ? header_->sizeHint().height() + (rows_ > 0 ? spacing_.between : 0) : 0;
    return spacing_.margins.top() + header + rows + spacing_.margins.bottom();
}

QWidget* VisibleRows::rowWidget(int index) const {
    const auto found = shown_.find(index);
    return found == shown_.end() ? nullptr : found->second;
}

void VisibleRows::resizeContent() {
    const int width = width_ > 0 ? width_ + spacing_.margins.left() + spacing_.margins.right() : viewport()->width();
    content_->resize(width, naturalHeight());
    if (header_) {
        header_->setGeometry(spacing_.margins.left(), spacing_.margins.top(),
                             width - spacing_.margins.left() - spacing_.margins.right(), header_->sizeHint().height());
    }
}

void VisibleRows::place(bool bindAll) {
    const int pitch = rowHeight() + spacing_.between;
    int first = 0;
    int last = -1;
    if (rows_ > 0 && pitch > 0) {
        // The area's own height rather than its viewport's: before the area is first shown the
        // viewport has not been laid out yet, and a row too many costs nothing.
        const int from = verticalScrollBar()->value() - top();
        first = std::clamp(from / pitch, 0, rows_ - 1);
        last = std::clamp((from + std::max(height(), viewport()->height())) / pitch, 0, rows_ - 1);
    }
    for (auto it = shown_.begin(); it != shown_.end();) {
        if (it->first >= first && it->first <= last) {
            ++it;
            continue;
        }
        QWidget* row = it->second;
        // A field being typed in goes out of view with its row: the row is someone else's next.
        if (QWidget* focused = QApplication::focusWidget(); focused && row->isAncestorOf(focused)) focused->clearFocus();
        row->hide();
        spare_.push_back(row);
        it = shown_.erase(it);
    }
    const int width = content_->width() - spacing_.margins.left() - spacing_.margins.right();
    bool reordered = false;
    for (int index = first; index <= last; ++index) {
        auto found = shown_.find(index);
        const bool fresh = found == shown_.end();
        if (fresh) {
            QWidget* row = nullptr;
            if (spare_.empty()) {
                row = make_(content_);
            } else {
                row = spare_.back();
                spare_.pop_back();
            }
            found = shown_.emplace(index, row).first;
        }
        QWidget* row = found->second;
        if (fresh || bindAll) bind_(row, index);
        row->setGeometry(spacing_.margins.left(), top() + index * pitch, width, rowHeight_);
        if (fresh) row->show();
        reordered = reordered || fresh;
    }
    if (reordered) chainFocus();
}

void VisibleRows::chainFocus() {
    // Tab goes down the rows as they are shown, whichever order the reused widgets were made in.
    QWidget* previous = nullptr;
    for (const auto& [index, row] : shown_) {
        for (QWidget* control : row->findChildren<QWidget*>()) {
            if (!(control->focusPolicy() & Qt::TabFocus)) continue;
            if (previous) QWidget::setTabOrder(previous, control);
            previous = control;
        }
    }
}

void VisibleRows::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    resizeContent();
    place(false);
}

void VisibleRows::scrollContentsBy(int dx, int dy) {
    QScrollArea::scrollContentsBy(dx, dy);
    if (dy != 0) place(false);
}

}  // namespace veltrano
