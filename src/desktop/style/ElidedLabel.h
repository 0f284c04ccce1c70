#pragma once

#include <QLabel>
#include <QStringList>

namespace veltrano {

// A label that never widens what holds it: its plain text takes at most `lines` lines, broken
// between words where it can and anywhere where it must, and the last line ends in an ellipsis
// when the rest does not fit. It asks for the width of its whole text on one line and makes do
// with the width of an ellipsis, so the layout decides how much of it shows.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent = nullptr, int lines = 1);

    int lines() const { return lines_; }
    // The lines drawn when the text has `width` pixels.
    QStringList shownLines(int width) const;
    // The lines drawn at the label's present width.
    QStringList shownLines() const { return shownLines(contentsRect().width()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int widthOf(const QString& content) const;
    int linesHeight(int count) const;

    int lines_;
};

}  // namespace veltrano
