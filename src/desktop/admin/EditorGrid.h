#pragma once

#include <QAbstractScrollArea>
#include <QRect>

#include <functional>
#include <vector>

class QPainter;

namespace veltrano {

// A list of the configuration editor that is painted, not built of widgets: only the lines in view
// are drawn, so a configuration at its limits (256 accounts, 128 channels) opens, scrolls and
// changes at once. It lies in the list panel's rounded tint and scrolls like it; its owner gives
// the lines' heights, paints a line when asked and answers a click on it. Text fields and pickers
// are real widgets the owner lays over the one line being edited (`placeOver`).
class EditorGrid : public QAbstractScrollArea {
public:
    struct Lines {
        // `area`: the line in the content's coordinates; the painter is clipped to what shows of it.
        std::function<void(QPainter& painter, int line, const QRect& area)> paint;
        // `at`: from the line's top left corner.
        std::function<void(int line, QPoint at)> click;
        // Whether a click there does something (the pointing hand), and its tooltip.
        std::function<bool(int line, QPoint at)> pressable;
        std::function<QString(int line, QPoint at)> tip;
    };

    // `wide`: the lines may be wider than the view and scroll sideways too.
    EditorGrid(bool wide, int spacing, int padding, QWidget* parent);

    // The rounded panel the grid lies in: what the section lays out.
    QWidget* panel() const { return panel_; }
    void setLines(Lines lines) { lines_ = std::move(lines); }
    // The lines' heights, top to bottom, and the width they need; the view redraws.
    void setHeights(std::vector<int> heights, int width);
    int count() const { return int(tops_.size()); }
    // The width of every line: what it needs, or all the view has when that is more.
    int lineWidth() const;
    // The line in the content's coordinates.
    QRect line(int index) const;
    // The part of the content in view, in the viewport's coordinates; scrolled there first.
    QRect reveal(const QRect& content);
    QPoint toViewport(QPoint content) const;
    void redraw() { viewport()->update(); }
    // Widgets laid over lines go back to their place after every scroll and every new layout.
    std::function<void()> placeOver;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    QPoint toContent(QPoint inViewport) const;
    int lineAt(int y) const;  // -1 for none
    void updateRanges();

    QWidget* panel_;
    Lines lines_;
    std::vector<int> tops_;
    std::vector<int> heights_;
    int width_ = 0;
    int spacing_;
    int padding_;
    int pressed_ = -1;
};

// Draws `prototype`, a hidden widget that looks as the control of a cell would, in `area`. Each
// cell is one of these drawings, so it keeps the window's look without being a widget of its own.
void stamp(QPainter& painter, QWidget& prototype, const QRect& area);

// `size` centred in `area` as a layout centres it (rounding down).
QRect centred(const QRect& area, QSize size);

}  // namespace veltrano
