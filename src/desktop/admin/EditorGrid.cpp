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

#include "style/Palette.h"
#include "style/RoundedPanel.h"

namespace veltrano {

namespace {

constexpr int wheelStep = 20;  // px a notch of the wheel or an arrow of the bar moves

}  // namespace

EditorGrid::EditorGrid(bool wide, int spacing, int padding, QWidget* parent)
    : QAbstractScrollArea(nullptr), panel_(new RoundedPanel(colors::withOpacity(Qt::black, 0.12), 10, parent)),
      spacing_(spacing), padding_(padding) {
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
    pressed_ = event->button() == Qt::LeftButton ? lineAt(toContent(event->position().toPoint()).y()) : -1;
}

void EditorGrid::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint at = toContent(event->position().toPoint());
    const int index = lineAt(at.y());
    // A click is a press and a release on the same line, as on a button.
    const bool clicked = event->button() == Qt::LeftButton && index >= 0 && index == pressed_;
    pressed_ = -1;
    if (clicked && lines_.click) lines_.click(index, at - line(index).topLeft());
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

void stamp(QPainter& painter, QWidget& prototype, const QRect& area) {
    if (prototype.size() != area.size()) prototype.resize(area.size());
    prototype.render(&painter, area.topLeft(), QRegion(), QWidget::DrawChildren);
}

QRect centred(const QRect& area, QSize size) {
    return {area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2, size.width(),
            size.height()};
}

}  // namespace veltrano
