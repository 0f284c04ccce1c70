#pragma once

#include <QRect>

class QPainter;
class QStyleOptionGroupBox;
class QWidget;

namespace veltrano {

// The window's group box look: the title in the headline font, 16 pixels above the content, all
// padded by 18 pixels on a faint rounded plate (corner 22) with a hairline border inside it.
class SoftGroupBoxStyle {
public:
    static constexpr int padding = 18;
    static constexpr int spacing = 16;
    static constexpr int cornerRadius = 22;

    static void draw(QPainter& painter, const QStyleOptionGroupBox& option, const QWidget* widget);
    // Where the title sits and where the content goes, inside the box's rectangle.
    static QRect labelRect(const QStyleOptionGroupBox& option);
    static QRect contentsRect(const QStyleOptionGroupBox& option);
};

}  // namespace veltrano
