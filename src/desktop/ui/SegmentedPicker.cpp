#include "ui/SegmentedPicker.h"

#include <QMouseEvent>
#include <QPainter>

#include "style/Palette.h"
#include "style/TextStyle.h"

namespace veltrano {

namespace {

constexpr int pickerHeight = 26;
constexpr qreal cornerRadius = 7;
constexpr int inset = 2;

}  // namespace

SegmentedPicker::SegmentedPicker(QWidget* parent) : QWidget(parent) {
    setObjectName("tabPicker");
    setAccessibleName(QStringLiteral("Modo"));
    setFont(textFont(TextStyle::callout));
    setFixedHeight(pickerHeight);
}

void SegmentedPicker::setSegments(const std::vector<WindowTab>& segments) {
    if (segments == segments_) return;
    segments_ = segments;
    pressed_.reset();
    update();
}

void SegmentedPicker::setSelected(int tag) {
    if (tag == selected_) return;
    selected_ = tag;
    update();
}

QSize SegmentedPicker::sizeHint() const { return {460, pickerHeight}; }

QRect SegmentedPicker::segmentRect(std::size_t index) const {
    if (segments_.empty()) return {};
    const int count = static_cast<int>(segments_.size());
    const int left = static_cast<int>(index) * width() / count;
    const int right = (static_cast<int>(index) + 1) * width() / count;
    return {left, 0, right - left, height()};
}

std::optional<int> SegmentedPicker::segmentAt(QPoint point) const {
    for (std::size_t index = 0; index < segments_.size(); ++index) {
        if (segmentRect(index).contains(point)) return static_cast<int>(index);
    }
    return std::nullopt;
}

void SegmentedPicker::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const auto index = segmentAt(event->position().toPoint());
    if (index) pressed_ = static_cast<std::size_t>(*index);
    update();
}

void SegmentedPicker::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) return;
    const auto index = segmentAt(event->position().toPoint());
    const std::size_t pressed = *pressed_;
    pressed_.reset();
    update();
    if (index && static_cast<std::size_t>(*index) == pressed && pressed < segments_.size() && onPick) {
        onPick(segments_[pressed].tag);
    }
}

void SegmentedPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF whole = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(colors::withOpacity(Qt::white, 0.08), 1));
    painter.setBrush(colors::withOpacity(Qt::white, 0.06));
    painter.drawRoundedRect(whole, cornerRadius, cornerRadius);

    for (std::size_t index = 0; index < segments_.size(); ++index) {
        const QRect box = segmentRect(index);
        const bool chosen = segments_[index].tag == selected_;
        if (chosen || pressed_ == index) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(chosen ? colors::withOpacity(Qt::white, 0.2) : colors::withOpacity(Qt::white, 0.1));
            painter.drawRoundedRect(QRectF(box).adjusted(inset, inset, -inset, -inset), cornerRadius - 1, cornerRadius - 1);
        } else if (index > 0 && segments_[index - 1].tag != selected_) {
            painter.setPen(QPen(colors::withOpacity(Qt::white, 0.12), 1));
            painter.drawLine(QPointF(box.left() + 0.5, box.top() + 6), QPointF(box.left() + 0.5, box.bottom() - 6));
        }
        painter.setPen(chosen ? colors::primaryText() : colors::withOpacity(colors::primaryText(), 0.8));
        painter.setFont(textFont(TextStyle::callout, chosen ? Weight::bold : Weight::regular));
        painter.drawText(box, Qt::AlignCenter, QFontMetrics(painter.font()).elidedText(
                                                   QString::fromUtf8(segments_[index].label), Qt::ElideRight, box.width() - 6));
    }
}

}  // namespace veltrano
