#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QSizePolicy>
#include <QString>

#include <string>

#include "protocol/TextRules.h"

namespace veltrano {

// Small helpers of the views' redraws: each changes a widget only when the new value differs, so a
// redraw moves no cursor, drops no selection and repaints nothing that stayed the same.

inline QString qt(const std::string& text) { return QString::fromStdString(text); }

// A text that a central, an invitation or a configuration file may have written (a name, or a
// model text that carries one) as a label may show it: one line's worth, never a layout's worth.
inline QString showable(const std::string& text) { return qt(shownText(text)); }

inline void setText(QLabel& label, const QString& text) {
    if (label.text() != text) label.setText(text);
}
// The model's texts: shown as they may be, and never read as markup.
inline void setText(QLabel& label, const std::string& text) {
    label.setTextFormat(Qt::PlainText);
    setText(label, showable(text));
}
inline void setText(QLabel& label, const char* text) { setText(label, QString::fromUtf8(text)); }

inline void setText(QAbstractButton& button, const QString& text) {
    if (button.text() != text) button.setText(text);
}
inline void setText(QAbstractButton& button, const char* text) { setText(button, QString::fromUtf8(text)); }

inline void setText(QLineEdit& field, const std::string& text) {
    const QString wanted = qt(text);
    if (field.text() != wanted) field.setText(wanted);
}

inline void setTextColor(QWidget& widget, const QColor& color) {
    if (widget.palette().color(QPalette::WindowText) == color) return;
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget.setPalette(palette);
}

// Capitals with accents at the small sizes reach above the font's line: such a label leaves room
// for them ("ÚLTIMA", "Áudio").
inline void roomForAccents(QLabel& label) { label.setMinimumHeight(QFontMetrics(label.font()).height() + 4); }

// Shown or hidden, leaving a widget already in that state alone.
inline void setShown(QWidget& widget, bool shown) {
    if (widget.isHidden() == shown) widget.setVisible(shown);
}

// A widget that comes and goes with the model's state but keeps its place in the layout while
// hidden: nothing around it moves when it shows.
inline void keepPlaceWhenHidden(QWidget& widget) {
    QSizePolicy policy = widget.sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget.setSizePolicy(policy);
}

}  // namespace veltrano
