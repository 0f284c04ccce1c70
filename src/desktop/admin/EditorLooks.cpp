/*
 * Turns hidden widgets into the painted cells of the editor's lists and prepares the one real
 * field laid over them. A list measures a text with `heightIn` or `emptyLine`, then draws it with
 * `text`, all on the same label, so each call leaves its own content in that label. `overlayField`
 * makes the typing field hidden, and `openField` later fills and shows it over a cell.
 */
#include "admin/EditorLooks.h"

#include <QPainter>
#include <QVBoxLayout>

#include "admin/EditorGrid.h"
#include "protocol/TextRules.h"

namespace veltrano {

namespace editor {

QVBoxLayout* sectionColumn(QWidget* section, int spacing) {
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

QString shown(const std::string& name) { return qt(shownText(name)); }

ElidedLabel* cell(QWidget* parent, bool heading, int lines) {
    auto* label = new ElidedLabel(parent, lines);
    label->setFont(textFont(heading ? TextStyle::caption : TextStyle::body, heading ? Weight::bold : Weight::regular));
    if (heading) setColor(*label, colors::secondaryText());
    return label;
}

QPushButton* rightButton(bool talk, bool on, QWidget* parent) {
    auto* button = new QPushButton(talk ? QStringLiteral("Falar") : QStringLiteral("Ouvir"), parent);
    button->setFixedSize(rightSize);
    const QColor fill = on ? (talk ? colors::green() : colors::listenColor()) : colors::withOpacity(Qt::white, 0.07);
    const QColor text = on ? QColor(Qt::black) : colors::secondaryText();
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 5px;"
                                         " font-weight: bold; font-size: 10px; padding: 0; }")
                              .arg(fill.name(QColor::HexArgb), text.name(QColor::HexArgb)));
    return button;
}


void text(QPainter& painter, QLabel& label, const QString& content, const QRect& area, Qt::Alignment alignment) {
    label.setText(content);
    // Callers choose the horizontal side; the vertical centre is added here for all of them.
    label.setAlignment(alignment | Qt::AlignVCenter);
    stamp(painter, label, area);
}

int heightIn(QLabel& label, const QString& content, int width) {
    label.setText(content);
    if (label.fontMetrics().horizontalAdvance(content) <= width) return label.sizeHint().height();
    return label.heightForWidth(width);
}

QRect emptyLine(QLabel& label, const QString& content, QPoint at, int width) {
    label.setText(content);
    if (width <= 0) width = label.sizeHint().width();
    return {at, QSize(width, label.heightForWidth(width))};
}

QLineEdit* overlayField(QWidget* viewport, int width, QObject* context, std::function<QString(const QString&)> typed) {
    auto* field = roundedField(QString(), viewport);
    field->setFixedWidth(width);
    field->hide();
    // `textEdited` comes from the user's typing, not from `setText`, so writing the kept text back
    // does not call `typed` again.
    QObject::connect(field, &QLineEdit::textEdited, context,
                     [field, typed = std::move(typed)](const QString& text) { showText(*field, typed(text)); });
    return field;
}

void openField(QLineEdit& field, const QString& name, const QString& placeholder, const QString& text) {
    field.setObjectName(name);
    field.setPlaceholderText(placeholder);
    // Setting the text does not emit `textEdited`, so opening a field writes nothing to the draft.
    field.setText(text);
    field.show();
    field.setFocus(Qt::MouseFocusReason);
}

}  // namespace editor

// Defaulted here, where `Looks` is a complete type, as destroying an owned one requires.
ConfigurationEditor::~ConfigurationEditor() = default;

}  // namespace veltrano
