#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QScrollArea;

namespace veltrano {

// One account's talk ("F") and listen ("O") rights on every channel, painted side by side, one
// cell per channel: the widgets of a table stay as few as its rows in view however many channels
// there are, and only the cells in view are painted. A right is a pill that acts like a button:
// a click on it (press and release on the same pill), or Space with the keyboard's pill on it,
// reports it; the arrow keys move the keyboard's pill and keep it in view. Grids of one table may
// share the keyboard's pill, so that it stays on the same channel from row to row.
class RightsGrid : public QWidget {
    Q_OBJECT

public:
    struct Look {
        int cellWidth;     // one channel
        QSize pill;        // one right
        int pillSpacing;   // between the talk and the listen pill of a channel
        qreal corner;
        int fontPixels;
    };
    struct Right {
        bool active = false;
        bool enabled = true;
        bool operator==(const Right&) const = default;
    };
    struct Cell {
        Right talk;
        Right listen;
        bool operator==(const Cell&) const = default;
    };
    using Press = std::function<void(int channel, bool talk)>;

    RightsGrid(Look look, Press press, QWidget* parent = nullptr, std::shared_ptr<int> keyboard = {});

    // Repaints only when a cell changed.
    void setCells(std::vector<Cell> cells);
    const std::vector<Cell>& cells() const { return cells_; }
    // What a right is and whose, as a screen reader says it.
    std::function<QString(int channel, bool talk)> describe;
    // The pill the keyboard is on: 2c is channel c's talk pill, 2c + 1 its listen pill.
    int keyboardPill() const { return *keyboard_; }
    // Where the pill of a right is painted, in the grid's own coordinates.
    QRect pillRect(int channel, bool talk) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // An active right's fill: green to talk, blue to listen; a faint grey when not active.
    static QColor fill(bool talk, bool active);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // A right as one number: the talk pill of channel c is 2c, its listen pill 2c + 1.
    int pillAt(QPoint point) const;
    bool enabled(int pill) const;
    void moveKeyboardPill(int to);
    // The scroll area the grid is shown in, and the part of the grid it shows.
    QScrollArea* area() const;
    QRect shownPart() const;

    Look look_;
    Press press_;
    std::vector<Cell> cells_;
    int pressed_ = -1;
    std::shared_ptr<int> keyboard_;
};

// The headings above a `RightsGrid`: one text per channel, centred in its cell, with the channel's
// full name as hover help.
class RightsHeadings : public QWidget {
    Q_OBJECT

public:
    struct Heading {
        QString text;
        QString help;
        bool operator==(const Heading&) const = default;
    };

    RightsHeadings(int cellWidth, QFont font, QColor color, QWidget* parent = nullptr);

    void setHeadings(std::vector<Heading> headings);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    int cellWidth_;
    QColor color_;
    std::vector<Heading> headings_;
};

}  // namespace veltrano
