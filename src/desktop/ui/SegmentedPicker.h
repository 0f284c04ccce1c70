#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "ui/WindowTabs.h"

namespace veltrano {

// The tab picker: one row of segments, each standing for a tag. The selection is a tag, and a tag
// that no segment carries shows no segment selected. A click on a segment reports its tag.
class SegmentedPicker : public QWidget {
public:
    explicit SegmentedPicker(QWidget* parent = nullptr);

    std::function<void(int tag)> onPick;

    // Replaces the segments only when they differ, so a redraw keeps a click in progress.
    void setSegments(const std::vector<WindowTab>& segments);
    void setSelected(int tag);

    const std::vector<WindowTab>& segments() const { return segments_; }
    int selected() const { return selected_; }
    // The segment under a point of the picker, if any.
    std::optional<int> segmentAt(QPoint point) const;
    QRect segmentRect(std::size_t index) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Segments as wide as their labels, shared out over the picker's width; the label size steps
    // down when the role has many tabs, so every label stays whole where it can.
    void layoutSegments();
    // Each segment's width at a label size: its bold label and the padding round it.
    std::vector<int> naturalWidths(int pixels) const;
    QFont labelFont(bool chosen) const;

    std::vector<WindowTab> segments_;
    std::vector<QRect> rects_;
    int labelPixels_ = 0;
    int selected_ = -1;
    std::optional<std::size_t> pressed_;
};

}  // namespace veltrano
