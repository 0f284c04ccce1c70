/*
 * Draws a fixed-height row of labelled segments and turns a left click into a call of onPick with
 * the segment's tag. The segments and the width feed one layout pass, which fills the rectangles
 * that both painting and hit testing read, so a change of either goes through layoutSegments(). A
 * press remembers an index, and the release compares it with the segment under the pointer. The
 * click leaves the selection alone: the highlight moves when setSelected() is called.
 */
#include "ui/SegmentedPicker.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <numeric>
#include <utility>

#include "style/Palette.h"
#include "style/AccessibleItems.h"
#include "style/TextStyle.h"
#include "ui/AccessibleControls.h"

namespace veltrano {

namespace {

constexpr int pickerHeight = 26;
constexpr qreal pickerCornerRadius = 7;
constexpr int inset = 2;
// Room on each side of a label: the bold chosen label keeps clear of its pill.
constexpr int labelPadding = 11;
constexpr int defaultWidth = 460;

}  // namespace

SegmentedPicker::SegmentedPicker(QWidget* parent) : QWidget(parent) {
    installAccessibleControls();
    setObjectName("tabPicker");
    setAccessibleName(QStringLiteral("Modo"));
    setFont(textFont(TextStyle::callout));
    setFixedHeight(pickerHeight);
}

void SegmentedPicker::setSegments(const std::vector<WindowTab>& segments) {
    if (segments == segments_) return;
    segments_ = segments;
    // pressed_ is an index into the old segments; kept, it would let a release pick whatever now
    // stands at that place.
    pressed_.reset();
    layoutSegments();
    updateGeometry();
    update();
}

void SegmentedPicker::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutSegments();
}

QFont SegmentedPicker::labelFont(bool chosen) const {
    QFont font = textFont(TextStyle::callout, chosen ? Weight::bold : Weight::regular);
    // labelPixels_ is 0 until a layout with segments has run; until then a label takes the callout
    // size.
    font.setPixelSize(labelPixels_ > 0 ? labelPixels_ : pixelSize(TextStyle::callout));
    return font;
}

std::vector<int> SegmentedPicker::naturalWidths(int pixels) const {
    // The bold face of the chosen segment is the widest a label gets.
    QFont font = textFont(TextStyle::callout, Weight::bold);
    font.setPixelSize(pixels);
    const QFontMetrics metrics(font);
    std::vector<int> widths;
    for (const auto& segment : segments_) {
        widths.push_back(metrics.horizontalAdvance(QString::fromUtf8(segment.label)) + 2 * labelPadding);
    }
    return widths;
}

void SegmentedPicker::layoutSegments() {
    rects_.clear();
    if (segments_.empty()) return;
    std::vector<int> natural;
    int total = 0;
    // Stops at the first size whose total fits. When none fits, the last size tried stays in
    // labelPixels_ and paintEvent() elides what the squeezed segments cannot hold.
    for (int pixels : {pixelSize(TextStyle::callout), pixelSize(TextStyle::subheadline), pixelSize(TextStyle::caption)}) {
        labelPixels_ = pixels;
        natural = naturalWidths(pixels);
        total = std::accumulate(natural.begin(), natural.end(), 0);
        if (total <= width()) break;
    }
    // Whatever is left over (or missing) is shared in proportion to the labels.
    int left = 0;
    int sum = 0;
    for (std::size_t index = 0; index < segments_.size(); ++index) {
        sum += natural[index];
        // Each right edge comes from the running sum, so rounding does not add up and the last
        // edge is exactly the width. Natural widths of 100, 200 and 100 in 460 pixels give the
        // edges 115, 345 and 460. The product is taken in 64 bits, where it cannot overflow an
        // int.
        const int right = index + 1 == segments_.size() ? width() : static_cast<int>(qint64(sum) * width() / total);
        rects_.emplace_back(left, 0, right - left, height());
        left = right;
    }
}

void SegmentedPicker::setSelected(int tag) {
    if (tag == selected_) return;
    const int before = std::exchange(selected_, tag);
    update();
    QAccessible::State selected;
    selected.selected = true;
    // Two items change state, the tag that lost the selection and the one that gained it, so both
    // are announced.
    for (const int changed : {before, tag}) announceItemState(*this, QString::number(changed), selected);
}

QSize SegmentedPicker::sizeHint() const {
    // As wide as every label in full at its own size wants, where the window has that room.
    const auto natural = naturalWidths(pixelSize(TextStyle::callout));
    // Labels that add up to 380 still ask for 460; labels that add up to 520 ask for 520.
    return {std::max(defaultWidth, std::accumulate(natural.begin(), natural.end(), 0)), pickerHeight};
}

QRect SegmentedPicker::segmentRect(std::size_t index) const { return index < rects_.size() ? rects_[index] : QRect(); }

std::optional<int> SegmentedPicker::segmentAt(QPoint point) const {
    for (std::size_t index = 0; index < segments_.size(); ++index) {
        // Each rectangle starts where the one before it ends, so a point lies in one segment at
        // most.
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
    // Cleared on a release anywhere, which drops a click that slid off its segment, and before
    // onPick runs, so the callback finds no click in progress.
    pressed_.reset();
    update();
    if (index && static_cast<std::size_t>(*index) == pressed && pressed < segments_.size() && onPick) {
        onPick(segments_[pressed].tag);
    }
}

void SegmentedPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side, so that the 1-pixel outline falls on whole pixels and is not
    // cut off at the edge.
    const QRectF whole = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(colors::withOpacity(Qt::white, 0.08), 1));
    painter.setBrush(colors::withOpacity(Qt::white, 0.06));
    painter.drawRoundedRect(whole, pickerCornerRadius, pickerCornerRadius);

    for (std::size_t index = 0; index < segments_.size(); ++index) {
        const QRect box = segmentRect(index);
        const bool chosen = segments_[index].tag == selected_;
        if (chosen || pressed_ == index) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(chosen ? colors::withOpacity(Qt::white, 0.2) : colors::withOpacity(Qt::white, 0.1));
            painter.drawRoundedRect(QRectF(box).adjusted(inset, inset, -inset, -inset), pickerCornerRadius - 1, pickerCornerRadius - 1);
        } else if (index > 0 && segments_[index - 1].tag != selected_) {
            // The line lies on a segment's left edge: the first segment has none, and the one
            // after the chosen segment goes without, clear of the pill.
            painter.setPen(QPen(colors::withOpacity(Qt::white, 0.12), 1));
            painter.drawLine(QPointF(box.left() + 0.5, box.top() + 6), QPointF(box.left() + 0.5, box.bottom() - 6));
        }
        painter.setPen(chosen ? colors::primaryText() : colors::withOpacity(colors::primaryText(), 0.8));
        painter.setFont(labelFont(chosen));
        // The metrics are those of the font just set: the bold chosen label is wider and elides
        // sooner.
        painter.drawText(box, Qt::AlignCenter, QFontMetrics(painter.font()).elidedText(
                                                   QString::fromUtf8(segments_[index].label), Qt::ElideRight, box.width() - 4));
    }
}

}  // namespace veltrano
