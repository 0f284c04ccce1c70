#pragma once

#include <QFont>

namespace veltrano {

// The text styles the views name, each with one size in pixels (a point maps to one pixel at
// scale 1). Every face is DejaVu: Sans for text, Sans Mono for monospaced figures; DejaVu has no
// heavier weight than bold, so semibold, heavy and black all draw bold.
enum class TextStyle {
    largeTitle,  // 26
    title,       // 22
    title2,      // 17
    title3,      // 15
    headline,    // 13, bold
    body,        // 13
    callout,     // 12
    subheadline, // 11
    footnote,    // 10
    caption,     // 10
    caption2,    // 10
};

enum class Weight { regular, medium, bold };

int pixelSize(TextStyle style);

// The font of a text style; headline is bold unless another weight is asked for.
QFont textFont(TextStyle style);
QFont textFont(TextStyle style, Weight weight);
// A style in DejaVu Sans Mono (digits that line up).
QFont monospacedFont(TextStyle style, Weight weight = Weight::regular);
// A font of its own size, for the few texts that give one instead of a style.
QFont sizedFont(int pixels, Weight weight);
// Letter spacing in pixels added between characters.
QFont tracked(QFont font, double pixels);

// The application's default font: body.
QFont applicationFont();

}  // namespace veltrano
