#pragma once

// What the configuration editor's four sections share: their columns, the few helpers their lines
// are drawn with, and the hidden prototypes each cell is a drawing of.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <functional>
#include <memory>

#include "admin/AdminWidgets.h"
#include "admin/ConfigurationEditor.h"
#include "style/ElidedLabel.h"
#include "style/Palette.h"

class QPainter;
class QVBoxLayout;

namespace veltrano {

namespace editor {

inline constexpr int sectionSpacing = 10;
inline constexpr int directSpacing = 12;

// Columns of the lists, in px.
inline constexpr int usersPadding = 8;  // round the users list's lines
inline constexpr int channelFieldWidth = 120;
inline constexpr int channelUsedWidth = 260;  // the column; its text takes 252 after 8 of spacing
inline constexpr int channelRemoveWidth = 30;
inline constexpr int channelFixedWidth = channelFieldWidth + channelUsedWidth + channelRemoveWidth;
inline constexpr int setNameWidth = 170;
inline constexpr int slotWidth = 105;  // a picker of 101 and 4 of spacing
inline constexpr int pickerWidth = 101;
inline constexpr int symbolWidth = 26;
inline constexpr int userNameWidth = 150;
inline constexpr int userNameText = userNameWidth - 4 - 2 * symbolWidth;
inline constexpr int shownNameWidth = 140;  // a field of 134 and 6 of spacing
inline constexpr int shownFieldWidth = 134;
inline constexpr int switchWidths[] = {55, 45, 70, 70};
inline constexpr int rightsLeft = userNameWidth + shownNameWidth + 55 + 45 + 70 + 70;
inline constexpr int rightsWidth = 112;  // one channel: "Falar" and "Ouvir", 4 apart, centred
inline constexpr QSize rightSize{48, 28};
inline constexpr int targetColumnWidth = 160;  // the narrowest column of direct-talk switches

QVBoxLayout* sectionColumn(QWidget* section, int spacing);
// A name of the configuration as the editor shows it: line breaks and the like replaced.
QString shown(const std::string& name);
// At most `lines` lines, the last ending in an ellipsis where its column is too narrow.
ElidedLabel* cell(QWidget* parent, bool heading, int lines = 1);
// "Falar" or "Ouvir" of one account on one channel: green or blue with black text when on, faint
// with secondary text when off.
QPushButton* rightButton(bool talk, bool on, QWidget* parent);
// A label's text drawn in `area`.
void text(QPainter& painter, QLabel& label, const QString& content, const QRect& area, Qt::Alignment alignment);
// The height a text takes in `width` on at most its label's lines, without laying out the text
// that fits on one.
int heightIn(QLabel& label, const QString& content, int width);
// The text of a list without lines, in `width` or else at the width a help text chooses for itself.
QRect emptyLine(QLabel& label, const QString& content, QPoint at, int width = 0);
// The one text field of a list, laid over the cell being typed in. Each keystroke writes through
// `typed`, and the field then shows what was kept.
QLineEdit* overlayField(QWidget* viewport, int width, QObject* context, std::function<QString(const QString&)> typed);
// The field over the cell whose control is called `name`, holding the cell's text, ready for typing.
void openField(QLineEdit& field, const QString& name, const QString& placeholder, const QString& text);

// The left edge of the symbol buttons that follow one another, from the first.
inline int symbolLeft(int index) { return index * symbolWidth; }

template <typename T>
T* prototype(T* widget) {
    widget->hide();
    return widget;
}

}  // namespace editor

// The hidden controls every cell is drawn from. They are children of the grid they serve, so
// they take the look the controls of that list had.
struct ConfigurationEditor::Looks {
    struct Common {
        explicit Common(QWidget* owner)
            : heading(editor::prototype(editor::cell(owner, true))), body(editor::prototype(editor::cell(owner, false))),
              empty(editor::prototype(helpLabel(QString(), TextStyle::body, owner))),
              field(editor::prototype(roundedField(QString(), owner))) {
            empty->setContentsMargins(0, 8, 0, 8);
        }
        ElidedLabel* heading;
        ElidedLabel* body;
        QLabel* empty;
        QLineEdit* field;
    };
    struct Channels : Common {
        explicit Channels(QWidget* owner)
            : Common(owner), used(editor::prototype(helpLabel(QString(), TextStyle::caption, owner))),
              remove(editor::prototype(symbolButton(AdminSymbol::xmarkCircleFill, colors::secondaryText(), owner))) {
            remove->setFixedWidth(editor::channelRemoveWidth);
        }
        QLabel* used;
        QPushButton* remove;
    };
    struct Groups : Common {
        explicit Groups(QWidget* owner)
            : Common(owner), picker(editor::prototype(new QComboBox(owner))),
              trash(editor::prototype(symbolButton(AdminSymbol::trash, colors::secondaryText(), owner))) {
            picker->setFixedWidth(editor::pickerWidth);
            for (const bool enabled : {false, true}) {
                up[enabled] = editor::prototype(symbolButton(AdminSymbol::chevronUp, colors::primaryText(), owner));
                down[enabled] = editor::prototype(symbolButton(AdminSymbol::chevronDown, colors::primaryText(), owner));
                up[enabled]->setEnabled(enabled);
                down[enabled]->setEnabled(enabled);
            }
        }
        QComboBox* picker;
        QPushButton* up[2];
        QPushButton* down[2];
        QPushButton* trash;
    };
    struct Users : Common {
        explicit Users(QWidget* owner)
            : Common(owner), heading2(editor::prototype(editor::cell(owner, true, 2))), name(editor::prototype(new ElidedLabel(owner, 2))),
              none(editor::prototype(helpLabel(QString(), TextStyle::body, owner))),
              copy(editor::prototype(symbolButton(AdminSymbol::docOnDoc, colors::secondaryText(), owner))),
              trash(editor::prototype(symbolButton(AdminSymbol::trash, colors::secondaryText(), owner))) {
            name->setFont(textFont(TextStyle::body));
            for (const bool on : {false, true}) {
                toggle[on] = editor::prototype(hiddenLabelSwitch(QString(), owner));
                toggle[on]->setChecked(on);
                for (const bool talk : {false, true}) {
                    right[talk][on][1] = editor::prototype(editor::rightButton(talk, on, owner));
                    right[talk][on][0] = editor::prototype(editor::rightButton(talk, on, owner));
                    right[talk][on][0]->setEnabled(false);
                }
            }
        }
        ElidedLabel* heading2;
        ElidedLabel* name;
        // The text of a table without accounts, as wide as the heading and as high as its lines
        // (the rows of the account table have only the room their hints ask).
        QLabel* none;
        QPushButton* copy;
        QPushButton* trash;
        QCheckBox* toggle[2];
        QPushButton* right[2][2][2];  // [talk][on][enabled]
    };
    struct Direct {
        explicit Direct(QWidget* owner) : target(editor::prototype(new QCheckBox(owner))) {}
        QCheckBox* target;
    };

    std::unique_ptr<Channels> channels;
    std::unique_ptr<Groups> groups;
    std::unique_ptr<Users> users;
    std::unique_ptr<Direct> direct;
};

}  // namespace veltrano
