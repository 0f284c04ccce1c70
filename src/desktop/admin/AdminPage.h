#pragma once

#include <QBoxLayout>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <map>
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
// (index -1) when no option carries it. Never emits a user's choice. The labels are shown as text
// from outside may be (line breaks and the like replaced); the values are kept as given.
void setOptions(QComboBox& picker, const Options& options, const QVariant& value);

// Keeps one row per item, in the items' order, in `list`: a row whose item stays is kept (a picker
// being used is never replaced under the hand), the others go, and a row is made by `make` from the
// id of an item that has none. Two items with one id make two rows.
template <typename Row, typename Items, typename Make>
void syncRows(QBoxLayout& list, std::vector<Row*>& rows, const Items& items, Make make) {
    bool same = rows.size() == items.size();
    for (std::size_t index = 0; same && index < rows.size(); ++index) same = rows[index]->id() == items[index].id;
    if (same) return;
    std::map<std::decay_t<decltype(rows.front()->id())>, Row*> kept;
    for (Row* row : rows) {
        list.removeWidget(row);
        const bool stays = std::any_of(items.begin(), items.end(), [&](const auto& item) { return item.id == row->id(); });
        if (stays && !kept.count(row->id())) {
            kept[row->id()] = row;
        } else {
            row->hide();
            row->deleteLater();
        }
    }
    rows.clear();
    for (const auto& item : items) {
        const auto found = kept.find(item.id);
        Row* row = found != kept.end() ? found->second : make(item.id);
        if (found != kept.end()) kept.erase(found);
        list.addWidget(row);
        row->show();
        rows.push_back(row);
    }
}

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
// A label's text from the model, shown as text from outside may be, never read as markup.
void setText(QLabel& label, const std::string& content);
void setText(QAbstractButton& button, const std::string& content);
void setText(QLineEdit& field, const std::string& content);
void setTextColor(QWidget& widget, const QColor& color);

}  // namespace admin

}  // namespace veltrano
