/*
 * Builds the window's DejaVu fonts: pixelSize() turns a text style into pixels and make() adds
 * family, weight and fallback hint, while sizedFont() passes its own pixel size straight to
 * make().
 */
#include "style/TextStyle.h"

namespace veltrano {

namespace {

constexpr const char* sansFamily = "DejaVu Sans";
constexpr const char* monoFamily = "DejaVu Sans Mono";

QFont make(const char* family, int pixels, Weight weight) {
    QFont font(family);
    font.setPixelSize(pixels);
    // Medium has no face of its own in DejaVu and reads as regular: only bold changes the face.
    font.setWeight(weight == Weight::bold ? QFont::Bold : QFont::Normal);
    // The hint steers Qt's choice of substitute when the family is not installed, towards a
    // fixed-pitch face for monospaced text.
    font.setStyleHint(QString(family) == monoFamily ? QFont::Monospace : QFont::SansSerif);
    return font;
}

}  // namespace

int pixelSize(TextStyle style) {
    switch (style) {
    case TextStyle::largeTitle: return 26;
    case TextStyle::title: return 22;
    case TextStyle::title2: return 17;
    case TextStyle::title3: return 15;
    case TextStyle::headline: return 13;
    case TextStyle::body: return 13;
    case TextStyle::callout: return 12;
    case TextStyle::subheadline: return 11;
    case TextStyle::footnote: return 10;
    case TextStyle::caption: return 10;
    case TextStyle::caption2: return 10;
    }
    // Reached only by a value outside the enumeration, which gets the body size.
    return 13;
}

QFont textFont(TextStyle style) {
    return textFont(style, style == TextStyle::headline ? Weight::bold : Weight::regular);
}

QFont textFont(TextStyle style, Weight weight) { return make(sansFamily, pixelSize(style), weight); }

QFont monospacedFont(TextStyle style, Weight weight) { return make(monoFamily, pixelSize(style), weight); }

QFont sizedFont(int pixels, Weight weight) { return make(sansFamily, pixels, weight); }

QFont tracked(QFont font, double pixels) {
    // `font` is a copy, so the caller's own stays as it was. The pixels add to the normal spacing,
    // and a negative value tightens it.
    font.setLetterSpacing(QFont::AbsoluteSpacing, pixels);
    return font;
}

QFont applicationFont() { return textFont(TextStyle::body); }

}  // namespace veltrano
