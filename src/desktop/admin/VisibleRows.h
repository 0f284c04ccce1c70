#pragma once

#include <QScrollArea>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QKeyEvent;

namespace veltrano {

// A scrolled table of rows of one height of which only those in view exist as widgets: a
// configuration of hundreds of accounts costs the few rows the area shows, not one set of
// widgets per account. Rows are made by `make` and are recycled: as the view scrolls, a row that
// left the view is bound to one that came into it, so a row widget must take all it shows from
// `bind`.
//
// The header stays above the rows while they scroll up and down, and a leading column, when there
// is one, stays beside them while they scroll sideways, so a cell far down and far right can still
// be told by its heading and its row.
//
// The keyboard walks the rows, not the widgets that happen to exist: the table is one stop of the
// window's Tab chain, and within it Tab and Shift+Tab go through the controls of a row in the
// order they are shown, then into the next or previous row, which is built and scrolled wholly
// into view before it takes the focus. Up and Down go to the row above or below, PageUp and
// PageDown a screenful, Home and End (where the control has no use for them; Ctrl+Home and
// Ctrl+End from any control) to the first and last row, all keeping to the control nearest the
// same column; Left and Right that a control leaves unused go to its neighbours in the row. A
// control of a row that takes the focus from the keyboard comes wholly into view first, in the
// table and in any area around it.
class VisibleRows : public QScrollArea {
    Q_OBJECT

public:
    using Make = std::function<QWidget*(QWidget* parent)>;
    using Bind = std::function<void(QWidget* row, int index)>;

    struct Spacing {
        QMargins margins;
        int between = 0;  // between two rows, and between the header and the first row
    };

    VisibleRows(Make make, Bind bind, Spacing spacing, QWidget* parent = nullptr);

    // Above the rows and as wide as they are (without the leading column); its height is its own
    // size hint. `corner` heads the leading column.
    void setHeader(QWidget* header, QWidget* corner = nullptr);
    // A first column `width` wide that does not scroll sideways: each row's cell of it is made by
    // `make` with the row and bound by `bind` with it, to the same index.
    void setLeadingColumn(int width, Make make, Bind bind);
    // The number of rows and their width, the leading column included; a width of 0 lets the rows
    // fill the area's width. The rows in view are bound again.
    void setShape(int rows, int width);
    // Every row in view bound again, after what the rows show has changed.
    void rebind();

    int rowCount() const { return rows_; }
    int rowHeight();
    // The height the header and every row ask for, for an area that should fit them.
    int naturalHeight();
    // The row widget showing `index`, or none while that row is out of view.
    QWidget* rowWidget(int index) const;
    // The leading column's cell of the row showing `index`, or none.
    QWidget* leadingCell(int index) const;
    // The rows that exist now, by index.
    const std::map<int, QWidget*>& shownRows() const { return shown_; }
    // Scrolls until row `index` is wholly in view; its widget.
    QWidget* showRow(int index);

    // Out of `area` by the keyboard: focuses what the window's Tab chain has after it (`next`) or
    // before it, past its own controls; false when there is nothing else.
    static bool focusPast(QWidget& area, bool next);

protected:
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Stop {
        int index;
        QWidget* control;
    };

    QWidget* makeRow();
    void resizeContent();
    void placeFrozen();
    void place(bool bindAll);
    int headerBand() const;
    int leadingBand() const;
    int rowsTop() const;
    int rowsLeft() const;
    int bodyWidth() const;
    int pitch();

    // The controls of `row` that take the focus now, left to right.
    std::vector<QWidget*> stopsOf(QWidget* row) const;
    std::optional<Stop> stopOf(QWidget* control) const;
    // Into row `index` (or the nearest beyond it in `step`'s direction that has a control): the
    // control nearest `column` (in the row's coordinates), the first or the last when none is
    // given.
    bool enterRow(int index, int step, std::optional<int> column, bool last);
    void focusFromKeyboard(QWidget* control, bool forward);
    bool enterView(bool forward);
    bool moveByRows(const Stop& from, int target);
    bool moveWithin(const Stop& from, int step);
    void bringIntoView(QWidget* control);

    Make make_;
    Bind bind_;
    Make makeLeading_;
    Bind bindLeading_;
    Spacing spacing_;
    QWidget* content_ = nullptr;
    QWidget* headerBand_ = nullptr;   // clips the header, which follows the rows sideways
    QWidget* leadingBand_ = nullptr;  // clips the leading cells, which follow the rows up and down
    QWidget* header_ = nullptr;
    QWidget* corner_ = nullptr;
    int leadingWidth_ = 0;
    int rows_ = 0;
    int width_ = 0;
    int rowHeight_ = 0;
    std::map<int, QWidget*> shown_;
    std::vector<QWidget*> spare_;
    std::map<const QWidget*, QWidget*> leadingOf_;          // a row's cell of the leading column
    std::map<QWidget*, std::vector<QWidget*>> stops_;  // a row's controls that Tab may stop at
};

}  // namespace veltrano
