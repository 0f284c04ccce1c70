#include "style/SoftStyle.h"

#include <QApplication>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>

#include "style/Palette.h"
#include "style/SoftButtonStyle.h"
#include "style/SoftGroupBoxStyle.h"
#include "style/TextStyle.h"

namespace veltrano {

namespace {

// Only plain push buttons take the soft look: tool buttons, check boxes and the buttons inside
// other controls (spin boxes, combo boxes) keep Fusion's.
bool softButton(const QWidget* widget) { return qobject_cast<const QPushButton*>(widget) != nullptr; }

}  // namespace

SoftStyle::SoftStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

void SoftStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const {
    if (element == CE_PushButton && softButton(widget)) {
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            SoftButtonStyle::draw(*painter, *button, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void SoftStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                   const QWidget* widget) const {
    if (control == CC_GroupBox) {
        if (const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option)) {
            SoftGroupBoxStyle::draw(*painter, *box, widget);
            return;
        }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

QRect SoftStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                const QWidget* widget) const {
    if (control == CC_GroupBox) {
        if (const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option)) {
            switch (sub) {
            case SC_GroupBoxFrame: return box->rect;
            case SC_GroupBoxLabel: return SoftGroupBoxStyle::labelRect(*box);
            case SC_GroupBoxContents: return SoftGroupBoxStyle::contentsRect(*box);
            case SC_GroupBoxCheckBox: return {};
            default: break;
            }
        }
    }
    return QProxyStyle::subControlRect(control, option, sub, widget);
}

QSize SoftStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                  const QWidget* widget) const {
    if (type == CT_PushButton && softButton(widget)) return SoftButtonStyle::sizeAround(contents, widget);
    return QProxyStyle::sizeFromContents(type, option, contents, widget);
}

int SoftStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    // The soft plate shows the pressed state itself; the label does not move.
    if (metric == PM_ButtonShiftHorizontal || metric == PM_ButtonShiftVertical) return 0;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

void applyRoundedField(QWidget& field) {
    field.setStyleSheet(QStringLiteral(
        "QLineEdit { background: rgba(0,0,0,70); border: 1px solid rgba(255,255,255,34); border-radius: 7px;"
        " padding: 4px 7px; color: rgba(255,255,255,230); }"
        "QLineEdit:focus { border-color: rgba(102,230,166,150); }"
        "QLineEdit:disabled { color: rgba(255,255,255,110); border-color: rgba(255,255,255,18); }"));
}

void installSoftStyles() {
    QApplication::setStyle(new SoftStyle);
    QApplication::setPalette(colors::darkPalette());
    QApplication::setFont(applicationFont());
}

}  // namespace veltrano
