#pragma once

#include <QProxyStyle>

class QLineEdit;

namespace veltrano {

// Fusion with the window's own buttons, group boxes and standard controls (SoftButtonStyle,
// SoftGroupBoxStyle, SoftControls). Set once on the application, so every control of every page
// takes them.
class SoftStyle : public QProxyStyle {
public:
    SoftStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
};

// The rounded-border text field: the style draws its dark well and rim; this gives the text room
// inside the rounded ends.
void applyRoundedField(QLineEdit& field);

// The whole look at once: the soft style, the dark palette, DejaVu as the default font, and the
// wheel left to the page (WheelGuard).
void installSoftStyles();

}  // namespace veltrano
