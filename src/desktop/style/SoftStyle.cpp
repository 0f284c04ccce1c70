#include "style/SoftStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QStyleOptionSlider>

#include "style/Palette.h"
#include "style/SoftButtonStyle.h"
#include "style/SoftControls.h"
#include "style/SoftGroupBoxStyle.h"
#include "style/TextStyle.h"
#include "style/WheelGuard.h"

namespace veltrano {

namespace {

// Only plain push buttons take the soft look: tool buttons, check boxes and the buttons inside
// other controls (spin boxes, combo boxes) keep Fusion's.
bool softButton(const QWidget* widget) { return qobject_cast<const QPushButton*>(widget) != nullptr; }

}  // namespace

SoftStyle::SoftStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

void SoftStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
    switch (element) {
    case PE_IndicatorCheckBox:
    case PE_IndicatorItemViewItemCheck: SoftControls::drawCheckBox(*painter, *option); return;
    case PE_PanelLineEdit: SoftControls::drawField(*painter, *option); return;
    case PE_FrameLineEdit: return;  // the panel draws its own rim
    case PE_FrameFocusRect:
        // A check box shows its focus as a ring round the box itself.
        if (qobject_cast<const QCheckBox*>(widget)) return;
        break;
    default: break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void SoftStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const {
    if (element == CE_PushButton && softButton(widget)) {
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            SoftButtonStyle::draw(*painter, *button, widget);
            return;
        }
    }
    if (element == CE_ComboBoxLabel) {
        if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option)) {
            // The value in the text colour: green labels belong to buttons.
            QStyleOptionComboBox plain = *combo;
            const QColor text = plain.state & State_Enabled ? colors::primaryText() : colors::secondaryText();
            for (const auto role : {QPalette::ButtonText, QPalette::Text, QPalette::WindowText}) plain.palette.setColor(role, text);
            // A value longer than the box ends in an ellipsis rather than a cut letter.
            const QRect field = subControlRect(CC_ComboBox, combo, SC_ComboBoxEditField, widget);
            const int iconRoom = plain.currentIcon.isNull() ? 0 : plain.iconSize.width() + 4;
            plain.currentText = plain.fontMetrics.elidedText(plain.currentText, Qt::ElideRight, field.width() - iconRoom - 2);
            painter->save();
            painter->setPen(text);
            QProxyStyle::drawControl(element, &plain, painter, widget);
            painter->restore();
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
    if (control == CC_ComboBox) {
        if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option)) {
            SoftControls::drawComboBox(*painter, *combo);
            return;
        }
    }
    if (control == CC_Slider) {
        if (const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
            SoftControls::drawSlider(*painter, *slider, subControlRect(control, option, SC_SliderHandle, widget));
            return;
        }
    }
    if (control == CC_ScrollBar) {
        if (const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
            SoftControls::drawScrollBar(*painter, *bar, SoftControls::scrollBarSubControl(*bar, SC_ScrollBarSlider));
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
    if (control == CC_ComboBox) {
        if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option)) return SoftControls::comboBoxSubControl(*combo, sub);
    }
    if (control == CC_ScrollBar) {
        if (const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option)) return SoftControls::scrollBarSubControl(*bar, sub);
    }
    return QProxyStyle::subControlRect(control, option, sub, widget);
}

QSize SoftStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                  const QWidget* widget) const {
    if (type == CT_PushButton && softButton(widget)) return SoftButtonStyle::sizeAround(contents, widget);
    if (type == CT_ComboBox) return SoftControls::comboBoxSizeAround(contents);
    // A title asks for no width of its own (a channel's name may be one): where the box is
    // narrower than its title, the title ends in an ellipsis.
    if (type == CT_GroupBox) return QProxyStyle::sizeFromContents(type, option, QSize(0, contents.height()), widget);
    return QProxyStyle::sizeFromContents(type, option, contents, widget);
}

int SoftStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    // The soft plate shows the pressed state itself; the label does not move.
    if (metric == PM_ButtonShiftHorizontal || metric == PM_ButtonShiftVertical) return 0;
    switch (metric) {
    case PM_IndicatorWidth:
    case PM_IndicatorHeight: return SoftControls::checkBoxIndicator;
    case PM_CheckBoxLabelSpacing: return 4;
    case PM_ScrollBarExtent: return SoftControls::scrollBarThickness;
    case PM_ScrollBarSliderMin: return SoftControls::minimumScrollHandle;
    case PM_SliderLength:
    case PM_SliderThickness:
    case PM_SliderControlThickness: return SoftControls::sliderHandle;
    default: break;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

void SoftStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    // A scroll area of the window holds a page or a log, no control of its own: Tab goes from one
    // of its controls to the next (each scrolled into view as it takes the focus), never to the
    // area itself, where nothing would show it.
    if (qobject_cast<QScrollArea*>(widget)) widget->setFocusPolicy(Qt::NoFocus);
}

void applyRoundedField(QLineEdit& field) {
    // The style draws the well; the margins keep the text clear of its rounded ends.
    field.setTextMargins(SoftControls::fieldTextMargins);
}

void installSoftStyles() {
    QApplication::setStyle(new SoftStyle);
    QApplication::setPalette(colors::darkPalette());
    QApplication::setFont(applicationFont());
    installWheelGuard();
}

}  // namespace veltrano
