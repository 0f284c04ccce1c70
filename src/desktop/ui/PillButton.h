#pragma once

#include <QAbstractButton>
#include <QColor>

#include <optional>

#include "style/Icons.h"

namespace veltrano {

// What a pill shows: a symbol and a word on a rounded plate (corner 12), centred, caption bold,
// and optionally a capsule along the bottom edge.
struct PillLook {
    QColor fill;
    QColor ink;
    Symbol symbol = Symbol::none;
    QString text;
    QColor underline;  // invalid: none
    // A pill that switches something: whether it is on, as a screen reader says it.
    std::optional<bool> on;
};

// Draws a pill into `rect`.
void paintPill(QPainter& painter, const QRectF& rect, const PillLook& look);
// The height of a pill: the caption line and 8 pixels above and below.
int pillHeight();

// The tiles' "Falar": a plain button drawn as a pill that the owner colours on every redraw; at
// half opacity while disabled.
class PillButton : public QAbstractButton {
public:
    explicit PillButton(QWidget* parent = nullptr);

    void setLook(PillLook look);
    const PillLook& look() const { return look_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PillLook look_;
};

}  // namespace veltrano
