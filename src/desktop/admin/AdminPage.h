#pragma once

#include <QString>
#include <QVariant>

#include <string>
#include <utility>
#include <vector>

#include "style/RoundedPanel.h"
#include "style/TextStyle.h"

class QAbstractButton;
class QColor;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace veltrano {

// The frame of a settings page: one column, 24 pixels in from every side and 18 between items, on
// white at 4 % in a rounded rectangle of corner 16.
class AdminPage : public RoundedPanel {
public:
    explicit AdminPage(QWidget* parent = nullptr);
    QVBoxLayout& column() { return *column_; }

private:
    QVBoxLayout* column_;
};

namespace admin {

// A wrapped text in `style`, in the secondary colour when `secondary`.
QLabel* text(const QString& content, TextStyle style, bool secondary, QWidget* parent);
// The pages' help text: caption, secondary, wrapped.
QLabel* help(const QString& content, QWidget* parent);
// A page's title: `style` (title or second title), bold.
QLabel* title(const QString& content, TextStyle style, QWidget* parent);
// A status line whose text can be selected and copied.
QLabel* selectable(TextStyle style, QWidget* parent);
// A text field with the rounded look and a placeholder.
QLineEdit* field(const QString& placeholder, QWidget* parent);
// A faint horizontal line between the parts of a page.
QFrame* divider(QWidget* parent);

// A picker with its label before it; `width` (the two together) when not 0.
struct LabelledPicker {
    QWidget* row;
    QComboBox* picker;
};
LabelledPicker labelledPicker(const QString& label, int width, QWidget* parent);

// Clears the clipboard, then puts `content` on it as plain text.
void copy(const std::string& content);

// A picker's options: the label shown and the value it carries.
using Options = std::vector<std::pair<QString, QVariant>>;
// Replaces the options only when they differ, then selects the option carrying `value`, or none
// (index -1) when no option carries it. Never emits a user's choice.
void setOptions(QComboBox& picker, const Options& options, const QVariant& value);

// The redraw helpers: each changes a widget only when the value differs, so a redraw moves no
// cursor, drops no selection and repaints nothing that stayed the same.
// The widget's own switch, not what its container imposes: a field turned off inside a disabled box
// stays off when the box comes back.
inline void setEnabled(QWidget& widget, bool enabled) {
    if (widget.testAttribute(Qt::WA_ForceDisabled) == enabled) widget.setEnabled(enabled);
}
inline void setShown(QWidget& widget, bool shown) {
    if (widget.isHidden() == shown) widget.setVisible(shown);
}
void setText(QLabel& label, const std::string& content);
void setText(QAbstractButton& button, const std::string& content);
void setText(QLineEdit& field, const std::string& content);
void setTextColor(QWidget& widget, const QColor& color);

}  // namespace admin

}  // namespace veltrano
