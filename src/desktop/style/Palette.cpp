/*
 * Holds the window's colours as functions and builds the widget palette from them. darkPalette()
 * starts from these same functions, so changing a colour here changes both the pages that ask for
 * it by name and the controls drawn from the palette. Shades the palette needs in between are
 * derived from panel().
 */
#include "style/Palette.h"

namespace veltrano::colors {

namespace {

// Channels run from 0 to 1 and the result is opaque: panel() comes to about 23, 31, 43 out of 255.
QColor srgb(double red, double green, double blue) { return QColor::fromRgbF(float(red), float(green), float(blue), 1.0F); }

}  // namespace

QColor panel() { return srgb(0.09, 0.12, 0.17); }
QColor talkColor() { return srgb(0.4, 0.9, 0.65); }
QColor listenColor() { return srgb(0.31, 0.68, 0.98); }
QColor windowBackground() { return srgb(0.035, 0.055, 0.08); }

// White at 140/255, about 55 percent, so the text takes on some of the colour behind it.
QColor secondaryText() { return QColor(255, 255, 255, 140); }
QColor primaryText() { return QColor(255, 255, 255, 230); }
QColor gray() { return QColor(142, 142, 147); }
QColor red() { return QColor(255, 69, 58); }
QColor green() { return QColor(48, 209, 88); }
QColor teal() { return QColor(64, 200, 224); }
QColor orange() { return QColor(255, 159, 10); }
QColor cyan() { return QColor(100, 210, 255); }

QColor withOpacity(QColor color, double opacity) {
    // Multiplies the alpha instead of replacing it: a colour at 0.55 taken at 0.5 ends near 0.275.
    // `color` is a copy, so the caller's stays as it was.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QPalette darkPalette() {
    QPalette palette;
    const QColor window = windowBackground();
    const QColor raised = panel();
    const QColor text = primaryText();
    const QColor dim = secondaryText();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, window);
        // darker(135) divides the brightness by 1.35 and lighter(160) multiplies it by 1.6: from
        // the panel's 0.17 to about 0.13 and 0.27.
        palette.setColor(group, QPalette::Base, raised.darker(135));
        palette.setColor(group, QPalette::AlternateBase, raised);
        palette.setColor(group, QPalette::Button, raised);
        palette.setColor(group, QPalette::Light, raised.lighter(160));
        palette.setColor(group, QPalette::Midlight, raised.lighter(130));
        palette.setColor(group, QPalette::Mid, raised.darker(120));
        palette.setColor(group, QPalette::Dark, raised.darker(160));
        palette.setColor(group, QPalette::Shadow, Qt::black);
        palette.setColor(group, QPalette::Highlight, talkColor());
        palette.setColor(group, QPalette::HighlightedText, Qt::black);
        palette.setColor(group, QPalette::Link, listenColor());
        palette.setColor(group, QPalette::ToolTipBase, raised);
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::PlaceholderText, withOpacity(Qt::white, 0.35));
        const bool disabled = group == QPalette::Disabled;
        // Only the three text roles here differ when disabled; the other roles look the same in
        // every group.
        palette.setColor(group, QPalette::WindowText, disabled ? dim : text);
        palette.setColor(group, QPalette::Text, disabled ? dim : text);
        palette.setColor(group, QPalette::ButtonText, disabled ? dim : talkColor());
        palette.setColor(group, QPalette::BrightText, Qt::white);
    }
    return palette;
}

}  // namespace veltrano::colors
