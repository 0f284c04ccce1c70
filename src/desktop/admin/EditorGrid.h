#pragma once

#include <QAbstractScrollArea>
#include <QRect>

#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace veltrano {

// A list of the configuration editor that is painted, not built of widgets: only the lines in view
// are drawn, so a configuration at its limits (256 accounts, 128 channels) opens, scrolls and
// changes at once. It lies in the list panel's rounded tint and scrolls like it; its owner gives
// the lines' heights, paints a line when asked and answers a click on it. Text fields and pickers
// are real widgets the owner lays over the one line being edited (`placeOver`).
//
// The keyboard walks a cursor among the cells that act, and the view follows it so that its cell
// shows whole: Tab and Shift+Tab go cell by cell through every line and leave the list past its
// first or last cell (Ctrl+Tab leaves at once), the arrows go to the next cell or line, PageUp and
// PageDown a screenful of lines, Home and End to the ends of the line, Ctrl+Home and Ctrl+End to
// the first and last line. Space (Return on a button) does what a click there does. On a text or
// a choice, Return or typing opens the real widget laid over it; Escape or Return there go back to
// the list, Tab and Shift+Tab on to the next or previous cell. The cursor's cell is marked while
// the list has the focus, and its description is the list's accessible description.
//
// A list may keep its first lines (its heading) and the left part of every line (the column that
// names the line) in view while the rest scrolls under them (`freeze`).
class EditorGrid : public QAbstractScrollArea {
public:
    // A cell the keyboard reaches, from its line's top left corner.
    struct Cell {
        // `typed`: a text or a choice, opened by Return or by typing; a `toggle` leaves Return to
        // the sheet, as a switch does.
        enum Kind { button, toggle, typed } kind;
        QRect place;
    };
    struct Lines {
        // `area`: the line in the content's coordinates; the painter is clipped to what shows of it.
        std::function<void(QPainter& painter, int line, const QRect& area)> paint;
        // `at`: from the line's top left corner.
        std::function<void(int line, QPoint at)> click;
        // Whether a click there does something (the pointing hand), and its tooltip.
        std::function<bool(int line, QPoint at)> pressable;
        std::function<QString(int line, QPoint at)> tip;
        // The cells of a line that act, left to right; one that would do nothing is left out.
        std::function<std::vector<Cell>(int line)> cells;
        // What the cell at `at` is and holds, for a screen reader.
        std::function<QString(int line, QPoint at)> describe;
    };

    // `wide`: the lines may be wider than the view and scroll sideways too.
    EditorGrid(bool wide, int spacing, int padding, QWidget* parent);

    // The rounded panel the grid lies in: what the section lays out.
    QWidget* panel() const { return panel_; }
    void setLines(Lines lines) { lines_ = std::move(lines); }
    const Lines& lines() const { return lines_; }
    // The lines' heights, top to bottom, and the width they need; the view redraws.
    void setHeights(std::vector<int> heights, int width);
    int count() const { return int(tops_.size()); }
    // The width of every line: what it needs, or all the view has when that is more.
    int lineWidth() const;
    // The line in the content's coordinates.
    QRect line(int index) const;
    // The part of the content in view, in the viewport's coordinates; scrolled there first.
    QRect reveal(const QRect& content);
    // Where a point of the content shows in the viewport, frozen parts staying where they are.
    QPoint toViewport(QPoint content) const;
    // The first `lines` lines stay at the top and the first `left` px of every line at the left.
    void freeze(int lines, int left);
    // The part of the viewport the content scrolls in: all of it but the frozen heading and column.
    QRect scrollingView() const;
    // The cursor's cell in the viewport's coordinates, as the mark is drawn round it; empty when
    // there is none.
    QRect cursorInView();
    // A widget laid over a cell that has scrolled partly under the frozen heading or column shows
    // only what lies outside them.
    void keepOffFrozen(QWidget& overlay) const;
    void redraw() { viewport()->update(); }
    // Widgets laid over lines go back to their place after every scroll and every new layout.
    std::function<void()> placeOver;
    // A widget laid over a cell gives the keys that leave it back to the list; a picker, the
    // closing of its choices too.
    void leaveBy(QWidget& overlay);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // The height of the frozen heading in the viewport, 0 without one.
    int frozenTop() const;
    // Which part of the viewport a place of the content belongs to, and its offset there.
    QPoint shiftOf(QPoint content) const;
    QRect toViewport(const QRect& content) const;
    void paintLines(QPainter& painter, const QRect& shown, int first, int last);
    // The cursor on a line with cells and within them; false when no line has any.
    bool settleCursor();
    std::optional<Cell> cursorCell();
    // The cursor's cell in the content's coordinates; empty when there is none.
    QRect cursorPlace();
    // `show`: its line scrolled into view.
    void placeCursor(int line, int cell, bool show);
    void moveCursorLines(int step);
    void moveCursorPage(int step);
    // The cell of `line` nearest to `x` of the content, as a column of the list.
    int nearestCell(int line, int x) const;
    // The cursor on the first (or last) line whose cells show whole, when its own cell does not.
    void cursorIntoView(bool last);
    // Whether a place of the content shows whole, clear of the frozen parts that are not its own.
    bool showsWhole(const QRect& content) const;
    void act(const Cell& cell);
    void describeCursor();
    void redrawMark(const QRect& place);
    void leave(QWidget& overlay, int tab);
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
    int cursorLine_ = -1;  // none yet
    int cursorCell_ = 0;
    QRect marked_;  // where the mark was last drawn, in the content's coordinates
    int frozenLines_ = 0;
    int frozenLeft_ = 0;  // px from the content's left edge, which the viewport's shares there
};

// Draws `prototype`, a hidden widget that looks as the control of a cell would, in `area`. Each
// cell is one of these drawings, so it keeps the window's look without being a widget of its own.
void stamp(QPainter& painter, QWidget& prototype, const QRect& area);

// `size` centred in `area` as a layout centres it (rounding down).
QRect centred(const QRect& area, QSize size);

}  // namespace veltrano
