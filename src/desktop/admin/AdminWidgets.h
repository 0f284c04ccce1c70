#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

#include <string>

#include "style/TextStyle.h"

class QBoxLayout;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPainter;
class QPushButton;
class QRectF;
class QScrollArea;
class QWidget;

namespace veltrano {

// The pieces the administration views are built from, in the window's one look.

inline QString qt(const std::string& text) { return QString::fromStdString(text); }

// The symbols of these views the window's own icon set lacks, drawn on the same 24-unit grid.
enum class AdminSymbol { xmarkCircleFill, trash, chevronUp, chevronDown, docOnDoc, qrcode, camera, handTap };
QIcon adminIcon(AdminSymbol symbol, const QColor& color, int size = 16);

QLabel* textLabel(const QString& text, TextStyle style, QWidget* parent, Weight weight = Weight::regular);
// A help or caption line in the secondary colour, wrapping.
QLabel* helpLabel(const QString& text, TextStyle style, QWidget* parent);
void setColor(QWidget& widget, const QColor& color);
// A text field with the rounded border.
QLineEdit* roundedField(const QString& placeholder, QWidget* parent);
// A borderless button showing only a symbol.
QPushButton* symbolButton(AdminSymbol symbol, const QColor& color, QWidget* parent);
// A switch whose label is for accessibility only.
QCheckBox* hiddenLabelSwitch(const QString& accessibleName, QWidget* parent);
// The mark of the keyboard's place on a painted control (a pill, a drawn cell): a thin talk-coloured
// outline just outside `control`, its corners `corner` plus the gap.
void drawKeyboardMark(QPainter& painter, const QRectF& control, qreal corner);
// How far the mark reaches outside its control, for what must be redrawn.
constexpr int keyboardMarkReach = 3;

// The list panel: black at 12 % opacity, corner 10, scrolling its content (both ways when `wide`).
// The content's layout is returned through `layout`.
QWidget* listPanel(bool wide, QBoxLayout*& layout, QWidget* parent, int spacing = 6, int padding = 8);

// Sets the text of a field only when it differs, so the cursor stays where the user left it.
void showText(QLineEdit& field, const QString& text);

}  // namespace veltrano
