#pragma once

#include <QSize>

class QPainter;
class QStyleOptionButton;
class QWidget;

namespace veltrano {

enum class Symbol;

// The window's button look: the label padded 14 by 9 pixels in talkColor on a faint rounded plate
// (corner 12) that brightens while held, a hairline border inside it, the whole at half opacity
// when disabled (the button's own state or its container's); the focus ring of the standard controls
// round its edge once the keyboard moves the focus to it. A few buttons ask for another look
// through a property: `kindProperty` "prominent" (filled with the platform's teal, white label),
// "prominentRed" (the same, filled red: a switch that stops something running),
// "destructive" (a red label), "selected" (the chosen button of a selector: a stronger plate),
// "compact" (the plain look padded 3 pixels top and bottom: a button in a line of small text).
// A default button without a kind (the one Return presses) is filled with talkColor, dark label.
// `symbolProperty` holds the Symbol drawn before the label, in the label's colour.
class SoftButtonStyle {
public:
    static constexpr const char* kindProperty = "veltranoButtonKind";
    static constexpr const char* symbolProperty = "veltranoSymbol";
    static constexpr int horizontalPadding = 14;
    static constexpr int verticalPadding = 9;
    static constexpr int compactVerticalPadding = 3;
    static constexpr int cornerRadius = 12;
    static constexpr int symbolSize = 14;
    static constexpr int symbolSpacing = 6;

    static void draw(QPainter& painter, const QStyleOptionButton& option, const QWidget* widget);
    // The button's size around `contents` (the label's own size as the button measured it).
    static QSize sizeAround(QSize contents, const QWidget* widget);

    // The property values a button carries.
    static void setSymbol(QWidget& button, Symbol symbol);
    static void setKind(QWidget& button, const char* kind);
};

}  // namespace veltrano
