#pragma once

#include <QScrollArea>

#include <functional>
#include <map>
#include <vector>

namespace veltrano {

// A scrolled table of rows of one height of which only those in view exist as widgets: a
// configuration of hundreds of accounts costs the few rows the area shows, not one set of
// widgets per account. Rows are made by `make` and are recycled: as the view scrolls, a row that
// left the view is bound to one that came into it, so a row widget must take all it shows from
// `bind`. The header, when there is one, sits above the rows and scrolls with them.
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

    // Placed at the top and as wide as the rows; its height is its own size hint.
    void setHeader(QWidget* header);
    // The number of rows and their width; a width of 0 lets the rows fill the area's width. The
    // rows in view are bound again.
    void setShape(int rows, int width);
    // Every row in view bound again, after what the rows show has changed.
    void rebind();

    int rowCount() const { return rows_; }
    int rowHeight();
    // The height the header and every row ask for, for an area that should fit them.
    int naturalHeight();
    // The row widget showing `index`, or none while that row is out of view.
    QWidget* rowWidget(int index) const;
    // The rows that exist now, by index.
    const std::map<int, QWidget*>& shownRows() const { return shown_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void resizeContent();
    void place(bool bindAll);
    void chainFocus();
    int top() const;

    Make make_;
    Bind bind_;
    Spacing spacing_;
    QWidget* content_ = nullptr;
    QWidget* header_ = nullptr;
    int rows_ = 0;
    int width_ = 0;
    int rowHeight_ = 0;
    std::map<int, QWidget*> shown_;
    std::vector<QWidget*> spare_;
};

}  // namespace veltrano
