/*
 * Builds the frame and the small widgets of the settings pages, and later writes values into them.
 * Builders hand each widget to the parent they are given, which then owns it, so callers keep
 * plain pointers. The setters compare with what the widget already holds before touching it and
 * can therefore run on every redraw. Text for labels and picker options passes through shownText
 * first, while buttons and line edits take the string as given.
 */
#include "admin/AdminPage.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "protocol/TextRules.h"
#include "style/Palette.h"
#include "style/SoftStyle.h"

namespace veltrano {

namespace {

constexpr int pagePadding = 24;
constexpr int pageSpacing = 18;
constexpr qreal cornerRadius = 16;
constexpr double fillOpacity = 0.04;

void secondaryColour(QWidget& widget) { admin::setTextColor(widget, colors::secondaryText()); }

}  // namespace

AdminPage::AdminPage(QWidget* parent)
    : RoundedPanel(colors::withOpacity(Qt::white, fillOpacity), cornerRadius, parent), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(pagePadding, pagePadding, pagePadding, pagePadding);
    column_->setSpacing(pageSpacing);
    // Holds the column at its preferred height against the top; without it, a page taller than its
    // content would spread the items apart.
    column_->setAlignment(Qt::AlignTop);
}

namespace admin {

QLabel* text(const QString& content, TextStyle style, bool secondary, QWidget* parent) {
    auto* label = new QLabel(content, parent);
    // A label guesses between plain and rich text by default, so content that looks like tags
    // would otherwise be drawn as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(textFont(style));
    label->setWordWrap(true);
    if (secondary) secondaryColour(*label);
    return label;
}

QLabel* help(const QString& content, QWidget* parent) { return text(content, TextStyle::caption, true, parent); }

QLabel* title(const QString& content, TextStyle style, QWidget* parent) {
    auto* label = new QLabel(content, parent);
    label->setObjectName("pageTitle");
    label->setFont(textFont(style, Weight::bold));
    return label;
}

QLabel* selectable(TextStyle style, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(textFont(style));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A status may quote what a central or a file said: wrapped to the page, never widening it.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

QLineEdit* field(const QString& placeholder, QWidget* parent) {
    auto* line = new QLineEdit(parent);
    line->setPlaceholderText(placeholder);
    // A placeholder goes once something is typed; the field keeps its name for a screen reader.
    line->setAccessibleName(placeholder);
    applyRoundedField(*line);
    return line;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    // A plain line is drawn in the widget's foreground colour, which is what the style sheet below
    // sets: white at alpha 30 of 255, about 12 %.
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: rgba(255,255,255,30);"));
    return line;
}

// The parent owns the row and the row owns the label and picker; the returned struct only points
// at them.
LabelledPicker labelledPicker(const QString& label, int width, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* name = new QLabel(label, row);
    auto* picker = new QComboBox(row);
    picker->setAccessibleName(label);
    // Sizes the picker from the minimum of four characters below instead of its longest option, so
    // a long name cannot widen the row. The stretch of 1 then gives it the space the label leaves.
    picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    picker->setMinimumContentsLength(4);
    line->addWidget(name);
    line->addWidget(picker, 1);
    if (width > 0) row->setFixedWidth(width);
    return {row, picker};
}

void copy(const std::string& content) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(content));
}

void setOptions(QComboBox& picker, const Options& given, const QVariant& value) {
    // The labels may be names from a loaded file or a central; the values stay as they are.
    Options options;
    // Cleaned before the comparison, because the picker holds cleaned labels: comparing the raw
    // ones would find a difference on every call for a label that shownText alters, and rebuild
    // the list each time.
    for (const auto& [label, data] : given) options.emplace_back(QString::fromStdString(shownText(label.toStdString())), data);
    // Clearing, adding and selecting all emit index changes, which would look like a choice by the
    // user; signals stay blocked until the function returns.
    const QSignalBlocker quiet(picker);
    // Options are compared position by position, label and value both, so the same options in
    // another order count as different and are rebuilt.
    bool same = picker.count() == int(options.size());
    for (int index = 0; same && index < picker.count(); ++index) {
        same = picker.itemText(index) == options[std::size_t(index)].first &&
               picker.itemData(index) == options[std::size_t(index)].second;
    }
    if (!same) {
        picker.clear();
        for (const auto& [label, data] : options) picker.addItem(label, data);
    }
    // When several options carry the value, the first wins. The index must be set even when none
    // does: adding the first item to an empty combo box selects it, so a rebuilt list would
    // otherwise show option 0 instead of nothing.
    int chosen = -1;
    for (int index = 0; index < picker.count(); ++index) {
        if (picker.itemData(index) == value) {
            chosen = index;
            break;
        }
    }
    if (picker.currentIndex() != chosen) picker.setCurrentIndex(chosen);
}

void setText(QLabel& label, const std::string& content) {
    // Set before the text, so that new content is not interpreted as markup even in a label made
    // elsewhere with the default format.
    label.setTextFormat(Qt::PlainText);
    const QString wanted = QString::fromStdString(shownText(content));
    if (label.text() != wanted) label.setText(wanted);
}

void setText(QAbstractButton& button, const std::string& content) {
    const QString wanted = QString::fromStdString(content);
    if (button.text() != wanted) button.setText(wanted);
}

void setText(QLineEdit& field, const std::string& content) {
    const QString wanted = QString::fromStdString(content);
    // Replaces whatever has been typed when it differs, and emits textChanged but not textEdited,
    // which Qt keeps for the user's own edits.
    if (field.text() != wanted) field.setText(wanted);
}

void setTextColor(QWidget& widget, const QColor& color) {
    if (widget.palette().color(QPalette::WindowText) == color) return;
    QPalette palette = widget.palette();
    // Without a colour group, setColor covers active, inactive and disabled alike, so the colour
    // also stays when the widget is disabled. Labels draw with WindowText and line edits with
    // Text, hence both roles.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget.setPalette(palette);
}

}  // namespace admin

}  // namespace veltrano
