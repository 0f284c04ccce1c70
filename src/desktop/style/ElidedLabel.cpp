/*
 * Lays plain text out into a limited number of lines and paints those lines itself instead of
 * leaving it to QLabel. shownLines() makes the breaks and the ellipsis, and both heightForWidth()
 * and paintEvent() rely on it, so the height asked for matches the lines drawn at that width.
 * Widths given to it are those of the text alone: callers take the contents margins off first.
 */
#include "style/ElidedLabel.h"

#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace veltrano {

ElidedLabel::ElidedLabel(QWidget* parent, int lines) : QLabel(parent), lines_(std::max(1, lines)) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(lines_ > 1);
    setSizePolicy(policy);
}

QStringList ElidedLabel::shownLines(int width) const {
    const QString content = text();
    if (content.isEmpty()) return {};
    const QFontMetrics metrics(font());
    // Margins wider than the label would give a negative width here.
    width = std::max(width, 1);
    if (lines_ == 1) return {metrics.elidedText(content, Qt::ElideRight, width)};

    QTextLayout layout(content, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList shown;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // With lines_ at 2, the first line is added whole (0 + 1 is not 2) and the second (1 + 1)
        // takes everything from its start onward.
        if (shown.size() + 1 == lines_) {
            // The last line there is room for takes the rest, cut short.
            shown << metrics.elidedText(content.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        shown << content.mid(line.textStart(), line.textLength());
    }
    // Reached after the break too: a layout that was begun has to be ended.
    layout.endLayout();
    return shown;
}

// Text is laid out in fractions of a pixel while a size hint is whole pixels: rounded to the nearest,
// a hint falls short of its own text, which then ends in an ellipsis with room to spare.
int ElidedLabel::widthOf(const QString& content) const {
    return static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(content)));
}

// Leading counts only between lines: 3 lines take one height and two line spacings. A count of 0,
// from an empty text, still gives the height of one line.
int ElidedLabel::linesHeight(int count) const {
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return metrics.height() + std::max(0, count - 1) * metrics.lineSpacing() + margins.top() + margins.bottom();
}

QSize ElidedLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return {widthOf(text()) + margins.left() + margins.right(), linesHeight(1)};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    const int ellipsis = widthOf(QString(QChar(0x2026))) + margins.left() + margins.right();
    // A text narrower than an ellipsis asks only for its own width.
    return {std::min(sizeHint().width(), ellipsis), linesHeight(1)};
}

bool ElidedLabel::hasHeightForWidth() const { return lines_ > 1; }

int ElidedLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    return linesHeight(static_cast<int>(shownLines(width - margins.left() - margins.right()).size()));
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    const QStringList shown = shownLines(area.width());
    const QFontMetrics metrics(font());
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    // linesHeight() includes the margins, which `area` has already lost.
    const int height = linesHeight(static_cast<int>(shown.size())) - (contentsMargins().top() + contentsMargins().bottom());
    int top = area.top();
    if (align & Qt::AlignVCenter) {
        top += (area.height() - height) / 2;
    } else if (align & Qt::AlignBottom) {
        top += area.height() - height;
    }
    for (const QString& line : shown) {
        const QRect box(area.left(), top, area.width(), metrics.height());
        style()->drawItemText(&painter, box, int(align & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter | Qt::TextSingleLine,
                              palette(), isEnabled(), line, foregroundRole());
        top += metrics.lineSpacing();
    }
}

}  // namespace veltrano
