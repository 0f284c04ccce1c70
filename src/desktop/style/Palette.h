#pragma once

#include <QColor>
#include <QPalette>

namespace veltrano {

// The operator window's one dark look: the named colours every page uses by name, the platform
// colours the pages borrow, and the palette that makes Fusion draw the rest to match.
namespace colors {

// Background of raised panels.
QColor panel();
// Green accent: the window's tint, talking and online states, selected talk targets.
QColor talkColor();
// Blue accent: listening states.
QColor listenColor();
// Behind the whole window, under the talk-coloured glow of its top-leading corner.
QColor windowBackground();

// Text of lesser importance: help texts, captions, disabled labels.
QColor secondaryText();
QColor primaryText();
QColor gray();
QColor red();
QColor green();
QColor teal();
QColor orange();
QColor cyan();

// `color` at `opacity` (0...1) of its own alpha.
QColor withOpacity(QColor color, double opacity);

// The dark palette for Fusion: window and base in the window's blues, text white, highlight (the
// tint) in talkColor.
QPalette darkPalette();

}  // namespace colors

}  // namespace veltrano
