#pragma once

#include <QProxyStyle>

namespace veltrano {

// Fusion with the window's own buttons and group boxes (SoftButtonStyle, SoftGroupBoxStyle). Set
// once on the application, so every button and group box of every page takes them.
class SoftStyle : public QProxyStyle {
public:
    SoftStyle();

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
};

// The rounded-border look of a text field: a dark well with a hairline border, a little padding.
void applyRoundedField(QWidget& field);

// The whole look at once: the soft style, the dark palette and DejaVu as the default font.
void installSoftStyles();

}  // namespace veltrano
