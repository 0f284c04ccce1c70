#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>
#include <QStyle>

class QPainter;
class QRectF;
class QStyleOption;
class QWidget;
class QStyleOptionComboBox;
class QStyleOptionSlider;

namespace veltrano {

// The window's look for the standard controls Fusion would otherwise draw light and square: check
// boxes, combo boxes, sliders, scroll bars and text fields. Each has one focus ring (talkColor, two
// pixels; on a text field whenever it has focus, on the others once the keyboard moves focus) and a
// disabled state that stays legible but is plainly inactive.
namespace SoftControls {

constexpr int checkBoxSize = 16;
// The box and, round it, room for its focus ring.
constexpr int checkBoxIndicator = 22;
constexpr int scrollBarThickness = 8;
constexpr int minimumScrollHandle = 24;
// The handle's square: an 18-pixel disc and room for its focus ring.
constexpr int sliderHandle = 24;
constexpr int fieldRadius = 7;
constexpr int comboRadius = 8;
constexpr QMargins fieldTextMargins(5, 4, 5, 4);

// Whether a control shows its focus ring: it has the focus, is enabled, and the keyboard moved the
// focus in its window (a click says nothing about where the keys go). From the style's option, or
// from the widget itself for a control that paints itself.
bool showsKeyboardFocus(const QStyleOption& option);
bool showsKeyboardFocus(const QWidget& widget);
// The one focus ring: talkColor, two pixels, drawn wholly inside `box` with the rounding of the
// shape it surrounds (a radius of half the shorter side or more makes a capsule or a circle).
void drawFocusRing(QPainter& painter, const QRectF& box, double radius);

// An unchecked box is a well with a light rim that reads on every dark row; a checked one is
// filled with talkColor and carries a bold dark tick.
void drawCheckBox(QPainter& painter, const QStyleOption& option);

// A combo box reads like a text field that opens: a faint rounded plate, primary text, a chevron.
void drawComboBox(QPainter& painter, const QStyleOptionComboBox& option);
QRect comboBoxSubControl(const QStyleOptionComboBox& option, QStyle::SubControl sub);
QSize comboBoxSizeAround(QSize contents);

// A thin rounded track, filled with talkColor up to a round light handle; a disabled slider has no
// fill and a grey handle.
void drawSlider(QPainter& painter, const QStyleOptionSlider& option, const QRect& handle);

// The thin dark indicator of the window's pages: no arrows, no trough, a rounded handle.
void drawScrollBar(QPainter& painter, const QStyleOptionSlider& option, const QRect& handle);
QRect scrollBarSubControl(const QStyleOptionSlider& option, QStyle::SubControl sub);

// The rounded dark well of a text field.
void drawField(QPainter& painter, const QStyleOption& option);

}  // namespace SoftControls

}  // namespace veltrano
