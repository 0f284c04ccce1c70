// The four sections of the configuration editor: channels, channel groups, users, direct talk.
// Their lists are painted grids (`EditorGrid`): each cell is a drawing of a hidden prototype of its
// control, and a click on it does what the control would; the one text field or picker being used
// is a real widget laid over its cell, never rebuilt while the user types in it.
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "admin/AdminWidgets.h"
#include "admin/ConfigurationEditor.h"
#include "admin/EditorGrid.h"
#include "protocol/TextRules.h"
#include "style/ElidedLabel.h"
#include "style/Palette.h"

namespace veltrano {

namespace edit = ConfigurationEdit;

namespace {

constexpr int sectionSpacing = 10;
constexpr int directSpacing = 12;

// Columns of the lists, in px.
constexpr int channelFieldWidth = 120;
constexpr int channelUsedWidth = 260;  // the column; its text takes 252 after 8 of spacing
constexpr int channelRemoveWidth = 30;
constexpr int channelFixedWidth = channelFieldWidth + channelUsedWidth + channelRemoveWidth;
constexpr int setNameWidth = 170;
constexpr int slotWidth = 105;  // a picker of 101 and 4 of spacing
constexpr int pickerWidth = 101;
constexpr int symbolWidth = 26;
constexpr int userNameWidth = 150;
constexpr int userNameText = userNameWidth - 4 - 2 * symbolWidth;
constexpr int shownNameWidth = 140;  // a field of 134 and 6 of spacing
constexpr int shownFieldWidth = 134;
constexpr int switchWidths[] = {55, 45, 70, 70};
constexpr int rightsLeft = userNameWidth + shownNameWidth + 55 + 45 + 70 + 70;
constexpr int rightsWidth = 112;  // one channel: "Falar" and "Ouvir", 4 apart, centred
constexpr QSize rightSize{48, 28};
constexpr int targetColumnWidth = 160;  // the narrowest column of direct-talk switches

QVBoxLayout* sectionColumn(QWidget* section, int spacing) {
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// A name of the configuration as the editor shows it: line breaks and the like replaced.
QString shown(const std::string& name) { return qt(shownText(name)); }

// At most `lines` lines, the last ending in an ellipsis where its column is too narrow.
ElidedLabel* cell(QWidget* parent, bool heading, int lines = 1) {
    auto* label = new ElidedLabel(parent, lines);
    label->setFont(textFont(heading ? TextStyle::caption : TextStyle::body, heading ? Weight::bold : Weight::regular));
    if (heading) setColor(*label, colors::secondaryText());
    return label;
}

// "Falar" or "Ouvir" of one account on one channel: green or blue with black text when on, faint
// with secondary text when off.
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

template <typename T>
T* prototype(T* widget) {
    widget->hide();
    return widget;
}

void text(QPainter& painter, QLabel& label, const QString& content, const QRect& area, Qt::Alignment alignment) {
    label.setText(content);
    label.setAlignment(alignment | Qt::AlignVCenter);
    stamp(painter, label, area);
}

// The height a text takes in `width` on at most its label's lines, without laying out the text
// that fits on one.
int heightIn(QLabel& label, const QString& content, int width) {
    label.setText(content);
    if (label.fontMetrics().horizontalAdvance(content) <= width) return label.sizeHint().height();
    return label.heightForWidth(width);
}

int symbolLeft(int index) { return index * symbolWidth; }

// The text of a list without lines, in `width` or else at the width a help text chooses for itself.
QRect emptyLine(QLabel& label, const QString& content, QPoint at, int width = 0) {
    label.setText(content);
    if (width <= 0) width = label.sizeHint().width();
    return {at, QSize(width, label.heightForWidth(width))};
}

// The one text field of a list, laid over the cell being typed in. Each keystroke writes through
// `typed`, and the field then shows what was kept.
QLineEdit* overlayField(QWidget* viewport, int width, QObject* context, std::function<QString(const QString&)> typed) {
    auto* field = roundedField(QString(), viewport);
    field->setFixedWidth(width);
    field->hide();
    QObject::connect(field, &QLineEdit::textEdited, context,
                     [field, typed = std::move(typed)](const QString& text) { showText(*field, typed(text)); });
    return field;
}

// The field over the cell whose control is called `name`, holding the cell's text, ready for typing.
void openField(QLineEdit& field, const QString& name, const QString& placeholder, const QString& text) {
    field.setObjectName(name);
    field.setPlaceholderText(placeholder);
    field.setText(text);
    field.show();
    field.setFocus(Qt::MouseFocusReason);
}

}  // namespace

// The hidden controls every cell is drawn from. They are children of the grid they serve, so
// they take the look the controls of that list had.
struct ConfigurationEditor::Looks {
    struct Common {
        explicit Common(QWidget* owner)
            : heading(prototype(cell(owner, true))), body(prototype(cell(owner, false))),
              empty(prototype(helpLabel(QString(), TextStyle::body, owner))),
              field(prototype(roundedField(QString(), owner))) {
            empty->setContentsMargins(0, 8, 0, 8);
        }
        ElidedLabel* heading;
        ElidedLabel* body;
        QLabel* empty;
        QLineEdit* field;
    };
    struct Channels : Common {
        explicit Channels(QWidget* owner)
            : Common(owner), used(prototype(helpLabel(QString(), TextStyle::caption, owner))),
              remove(prototype(symbolButton(AdminSymbol::xmarkCircleFill, colors::secondaryText(), owner))) {
            remove->setFixedWidth(channelRemoveWidth);
        }
        QLabel* used;
        QPushButton* remove;
    };
    struct Groups : Common {
        explicit Groups(QWidget* owner)
            : Common(owner), picker(prototype(new QComboBox(owner))),
              trash(prototype(symbolButton(AdminSymbol::trash, colors::secondaryText(), owner))) {
            picker->setFixedWidth(pickerWidth);
            for (const bool enabled : {false, true}) {
                up[enabled] = prototype(symbolButton(AdminSymbol::chevronUp, colors::primaryText(), owner));
                down[enabled] = prototype(symbolButton(AdminSymbol::chevronDown, colors::primaryText(), owner));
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
            : Common(owner), heading2(prototype(cell(owner, true, 2))), name(prototype(new ElidedLabel(owner, 2))),
              none(prototype(helpLabel(QString(), TextStyle::body, owner))),
              copy(prototype(symbolButton(AdminSymbol::docOnDoc, colors::secondaryText(), owner))),
              trash(prototype(symbolButton(AdminSymbol::trash, colors::secondaryText(), owner))) {
            name->setFont(textFont(TextStyle::body));
            for (const bool on : {false, true}) {
                toggle[on] = prototype(hiddenLabelSwitch(QString(), owner));
                toggle[on]->setChecked(on);
                for (const bool talk : {false, true}) {
                    right[talk][on][1] = prototype(rightButton(talk, on, owner));
                    right[talk][on][0] = prototype(rightButton(talk, on, owner));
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
        explicit Direct(QWidget* owner) : target(prototype(new QCheckBox(owner))) {}
        QCheckBox* target;
    };

    std::unique_ptr<Channels> channels;
    std::unique_ptr<Groups> groups;
    std::unique_ptr<Users> users;
    std::unique_ptr<Direct> direct;
};

ConfigurationEditor::~ConfigurationEditor() = default;

// ---- 1. Canais ----

QWidget* ConfigurationEditor::buildChannels() {
    auto* section = new QWidget(this);
    channelsSection_ = sectionColumn(section, sectionSpacing);
    channelsSection_->addWidget(helpLabel(QStringLiteral("Cada canal é uma linha de conversa (party line). A abreviação aparece "
                                                         "nos botões dos clientes; use até 4 letras."),
                                          TextStyle::caption, section));
    auto* row = new QHBoxLayout;
    groupName_ = roundedField(QStringLiteral("Nome do canal"), section);
    groupName_->setObjectName("channelName");
    connect(groupName_, &QLineEdit::returnPressed, this, [this] { addGroup(); });
    row->addWidget(groupName_, 1);
    auto* add = new QPushButton(QStringLiteral("Adicionar canal"), section);
    add->setObjectName("addChannel");
    connect(add, &QPushButton::clicked, this, [this] { addGroup(); });
    row->addWidget(add);
    channelCount_ = helpLabel(QString(), TextStyle::caption, section);
    channelCount_->setWordWrap(false);
    row->addWidget(channelCount_);
    channelsSection_->addLayout(row);

    channelsGrid_ = new EditorGrid(false, 6, 8, section);
    channelsSection_->addWidget(channelsGrid_->panel(), 1);
    looks_->channels = std::make_unique<Looks::Channels>(channelsGrid_->viewport());
    // A trailing blank or a ninth character never stays.
    abbreviation_ = overlayField(channelsGrid_->viewport(), channelFieldWidth, this, [this](const QString& typed) {
        setAbbreviation(abbreviationOf_, typed);
        return qt(edit::abbreviation(draft_, abbreviationOf_));
    });
    channelsGrid_->placeOver = [this] { placeAbbreviation(); };
    channelsGrid_->setLines({
        [this](QPainter& painter, int line, const QRect& area) { paintChannel(painter, line, area); },
        [this](int line, QPoint at) { clickChannel(line, at); },
        [this](int line, QPoint at) { return line > 0 && channelRemove(channelsGrid_->line(line).size()).contains(at); },
        {},
    });
    return section;
}

// The field of a channel's line, from the top left corner of the line within its padding.
QRect ConfigurationEditor::channelField(QSize inner) const {
    const QSize size(channelFieldWidth, looks_->channels->field->sizeHint().height());
    return centred(QRect(inner.width() - channelFixedWidth, 0, channelFieldWidth, inner.height()), size);
}

// Its remove button, from the line's top left corner.
QRect ConfigurationEditor::channelRemove(QSize line) const {
    return centred(QRect(line.width() - channelRemoveWidth, 0, channelRemoveWidth, line.height()),
                   looks_->channels->remove->size());
}

void ConfigurationEditor::showChannels() {
    auto& looks = *looks_->channels;
    std::vector<int> heights;
    if (channels_.empty()) {
        heights.push_back(emptyLine(*looks.empty, emptyChannels(), {}).height());
    } else {
        heights.push_back(looks.heading->sizeHint().height());
        const int fixed = std::max({looks.body->sizeHint().height(), looks.field->sizeHint().height(), looks.remove->height()});
        for (const auto& channel : channels_)
            heights.push_back(2 * 4 + std::max(fixed, heightIn(*looks.used, shown(edit::setsUsing(draft_, channel)), 252)));
    }
    channelsGrid_->setHeights(std::move(heights), 0);
}

QString ConfigurationEditor::emptyChannels() {
    return QStringLiteral("Adicione os canais, por exemplo PROD, CÂMERAS, ÁUDIO.");
}

void ConfigurationEditor::paintChannel(QPainter& painter, int line, const QRect& area) {
    auto& looks = *looks_->channels;
    if (channels_.empty()) {
        text(painter, *looks.empty, emptyChannels(), emptyLine(*looks.empty, emptyChannels(), area.topLeft()), Qt::AlignLeft);
        return;
    }
    const int nameWidth = area.width() - channelFixedWidth;
    const auto at = [&](int x, int width) { return QRect(area.x() + x, area.y(), width, area.height()); };
    if (line == 0) {
        text(painter, *looks.heading, QStringLiteral("Canal"), at(0, nameWidth), Qt::AlignLeft);
        text(painter, *looks.heading, QStringLiteral("Abreviação"), at(nameWidth, channelFieldWidth), Qt::AlignHCenter);
        text(painter, *looks.heading, QStringLiteral("Usado em"), at(nameWidth + channelFieldWidth, channelUsedWidth),
             Qt::AlignLeft);
        return;
    }
    const std::string& channel = channels_[std::size_t(line - 1)];
    const QRect inner = area.adjusted(0, 4, 0, -4);
    text(painter, *looks.body, shown(channel), QRect(inner.x(), inner.y(), nameWidth, inner.height()), Qt::AlignLeft);
    if (!(abbreviation_->isVisible() && abbreviationOf_ == channel)) {
        looks.field->setPlaceholderText(qt(channelAbbreviation(channel, std::nullopt)));
        looks.field->setText(qt(edit::abbreviation(draft_, channel)));
        stamp(painter, *looks.field, channelField(inner.size()).translated(inner.topLeft()));
    }
    const int usedLeft = nameWidth + channelFieldWidth + 8;
    looks.used->setText(shown(edit::setsUsing(draft_, channel)));
    stamp(painter, *looks.used, QRect(inner.x() + usedLeft, inner.y(), 252, inner.height()));
    stamp(painter, *looks.remove, channelRemove(area.size()).translated(area.topLeft()));
}

void ConfigurationEditor::clickChannel(int line, QPoint at) {
    if (line == 0 || channels_.empty()) return;
    const QRect area = channelsGrid_->line(line);
    const std::string channel = channels_[std::size_t(line - 1)];
    if (channelRemove(area.size()).contains(at)) {
        removeGroup(channel);
    } else if (channelField(area.adjusted(0, 4, 0, -4).size()).translated(0, 4).contains(at)) {
        abbreviationOf_ = channel;
        openField(*abbreviation_, QStringLiteral("abbreviation:") + qt(channel),
                  qt(channelAbbreviation(channel, std::nullopt)), qt(edit::abbreviation(draft_, channel)));
        placeAbbreviation();
    }
}

void ConfigurationEditor::placeAbbreviation() {
    const auto found = std::find(channels_.begin(), channels_.end(), abbreviationOf_);
    if (found == channels_.end()) {
        abbreviation_->hide();
        return;
    }
    const QRect inner = channelsGrid_->line(int(found - channels_.begin()) + 1).adjusted(0, 4, 0, -4);
    abbreviation_->setGeometry(channelField(inner.size()).translated(channelsGrid_->toViewport(inner.topLeft())));
}

// ---- 2. Grupos ----

QWidget* ConfigurationEditor::buildGroups() {
    auto* section = new QWidget(this);
    groupsSection_ = sectionColumn(section, sectionSpacing);
    groupsSection_->addWidget(helpLabel(QString::fromUtf8(groupsHelp), TextStyle::caption, section));
    auto* row = new QHBoxLayout;
    setName_ = roundedField(QStringLiteral("Nome do grupo (ex.: Produção)"), section);
    setName_->setObjectName("setName");
    connect(setName_, &QLineEdit::returnPressed, this, [this] { addSet(); });
    row->addWidget(setName_, 1);
    addSet_ = new QPushButton(QStringLiteral("Adicionar grupo"), section);
    addSet_->setObjectName("addSet");
    connect(addSet_, &QPushButton::clicked, this, [this] { addSet(); });
    row->addWidget(addSet_);
    setCount_ = helpLabel(QString(), TextStyle::caption, section);
    setCount_->setWordWrap(false);
    row->addWidget(setCount_);
    groupsSection_->addLayout(row);

    groupsGrid_ = new EditorGrid(true, 6, 8, section);
    groupsSection_->addWidget(groupsGrid_->panel(), 1);
    looks_->groups = std::make_unique<Looks::Groups>(groupsGrid_->viewport());
    slotPicker_ = new QComboBox(groupsGrid_->viewport());
    slotPicker_->setFixedWidth(pickerWidth);
    slotPicker_->hide();
    connect(slotPicker_, &QComboBox::activated, this, [this](int) {
        setSlot(pickedSet_, pickedSlot_, slotPicker_->currentData().toString().toStdString());
    });
    groupsGrid_->placeOver = [this] { placeSlotPicker(); };
    groupsGrid_->setLines({
        [this](QPainter& painter, int line, const QRect& area) { paintGroup(painter, line, area); },
        [this](int line, QPoint at) { clickGroup(line, at); },
        [this](int line, QPoint at) { return line > 0 && !groupControl(line, at).isEmpty(); },
        {},
    });
    return section;
}

std::size_t ConfigurationEditor::setCount() const { return draft_.channelSets ? draft_.channelSets->size() : 0; }

QString ConfigurationEditor::emptyGroups() {
    return QStringLiteral("Sem grupos configurados, cada cliente vê os canais permitidos em páginas de 6.");
}

void ConfigurationEditor::showGroups() {
    auto& looks = *looks_->groups;
    std::vector<int> heights;
    int width = 0;
    if (setCount() == 0) {
        const QRect line = emptyLine(*looks.empty, emptyGroups(), {});
        heights.push_back(line.height());
        width = line.width();
    } else {
        heights.push_back(looks.heading->sizeHint().height());
        const int line = 2 * 4 + std::max({looks.body->sizeHint().height(), looks.picker->sizeHint().height(),
                                           looks.trash->height()});
        heights.insert(heights.end(), setCount(), line);
        width = setNameWidth + int(ChannelSet::tiles) * slotWidth + 3 * symbolWidth;
    }
    // The picker's choices follow the channels.
    if (slotPicker_->count() != int(channels_.size()) + 1 ||
        (!channels_.empty() && slotPicker_->itemData(int(channels_.size())).toString() != qt(channels_.back()))) {
        slotPicker_->clear();
        slotPicker_->addItem(QStringLiteral("N/A"), QString());
        for (const auto& channel : channels_) slotPicker_->addItem(shown(channel), qt(channel));
    }
    slotPicker_->hide();
    groupsGrid_->setHeights(std::move(heights), width);
}

// Where a control of a group's line is, from the line's top left corner: "slot:S" (S from 0),
// "moveUp", "moveDown" or "removeSet".
QRect ConfigurationEditor::groupRect(int line, const QString& control) const {
    const auto& looks = *looks_->groups;
    const QRect inner(0, 4, groupsGrid_->lineWidth(), groupsGrid_->line(line).height() - 2 * 4);
    const auto column = [&](int x, int width) { return QRect(x, inner.y(), width, inner.height()); };
    if (control.startsWith(QStringLiteral("slot:"))) {
        const QSize size(pickerWidth, std::min(looks.picker->sizeHint().height(), inner.height()));
        return centred(column(setNameWidth + control.mid(5).toInt() * slotWidth, pickerWidth), size);
    }
    const int symbol = control == "moveUp" ? 0 : control == "moveDown" ? 1 : 2;
    return centred(column(setNameWidth + int(ChannelSet::tiles) * slotWidth + symbolLeft(symbol), symbolWidth),
                   looks.trash->size());
}

QString ConfigurationEditor::groupControl(int line, QPoint at) const {
    QStringList controls{QStringLiteral("moveUp"), QStringLiteral("moveDown"), QStringLiteral("removeSet")};
    for (int slot = 0; slot < int(ChannelSet::tiles); ++slot) controls << QStringLiteral("slot:%1").arg(slot);
    for (const QString& control : controls)
        if (groupRect(line, control).contains(at)) return control;
    return {};
}

void ConfigurationEditor::paintGroup(QPainter& painter, int line, const QRect& area) {
    auto& looks = *looks_->groups;
    if (setCount() == 0) {
        text(painter, *looks.empty, emptyGroups(), emptyLine(*looks.empty, emptyGroups(), area.topLeft()), Qt::AlignLeft);
        return;
    }
    const auto at = [&](int x, int width) { return QRect(area.x() + x, area.y(), width, area.height()); };
    if (line == 0) {
        text(painter, *looks.heading, QStringLiteral("Grupo"), at(0, setNameWidth), Qt::AlignLeft);
        for (int slot = 0; slot < int(ChannelSet::tiles); ++slot)
            text(painter, *looks.heading, QStringLiteral("%1").arg(qlonglong(slot + 1)),
                 at(setNameWidth + slot * slotWidth, slotWidth), Qt::AlignHCenter);
        return;
    }
    const std::size_t index = std::size_t(line - 1);
    const QRect inner = area.adjusted(0, 4, 0, -4);
    text(painter, *looks.body, shown((*draft_.channelSets)[index].name),
         QRect(inner.x(), inner.y(), setNameWidth, inner.height()), Qt::AlignLeft);
    for (std::size_t slot = 0; slot < ChannelSet::tiles; ++slot) {
        if (slotPicker_->isVisible() && pickedSet_ == index && pickedSlot_ == slot) continue;
        const std::string channel = edit::slot(draft_, index, slot);
        // A slot naming a channel that is gone shows nothing chosen.
        looks.picker->clear();
        if (channel.empty()) looks.picker->addItem(QStringLiteral("N/A"));
        else if (std::binary_search(channels_.begin(), channels_.end(), channel)) looks.picker->addItem(shown(channel));
        stamp(painter, *looks.picker, groupRect(line, QStringLiteral("slot:%1").arg(slot)).translated(area.topLeft()));
    }
    const std::pair<QPushButton*, const char*> symbols[] = {
        {looks.up[index > 0], "moveUp"}, {looks.down[index + 1 < setCount()], "moveDown"}, {looks.trash, "removeSet"}};
    for (const auto& [symbol, control] : symbols)
        stamp(painter, *symbol, groupRect(line, QString::fromUtf8(control)).translated(area.topLeft()));
}

void ConfigurationEditor::clickGroup(int line, QPoint at) {
    if (line == 0 || setCount() == 0) return;
    const std::size_t index = std::size_t(line - 1);
    const QString control = groupControl(line, at);
    if (control == "moveUp" && index > 0) {
        moveSet(index, -1);
    } else if (control == "moveDown" && index + 1 < setCount()) {
        moveSet(index, 1);
    } else if (control == "removeSet") {
        removeSet(index);
    } else if (control.startsWith("slot:")) {
        pickedSet_ = index;
        pickedSlot_ = std::size_t(control.mid(5).toInt());
        slotPicker_->setObjectName(QStringLiteral("slot:%1:%2").arg(pickedSet_).arg(pickedSlot_));
        slotPicker_->setAccessibleName(QStringLiteral("Canal %1").arg(qlonglong(pickedSlot_ + 1)));
        slotPicker_->setCurrentIndex(slotPicker_->findData(qt(edit::slot(draft_, pickedSet_, pickedSlot_))));
        slotPicker_->show();
        placeSlotPicker();
        groupsGrid_->redraw();
        slotPicker_->showPopup();
    }
}

void ConfigurationEditor::placeSlotPicker() {
    if (!slotPicker_->isVisible() || pickedSet_ >= setCount()) {
        slotPicker_->hide();
        return;
    }
    const int line = int(pickedSet_) + 1;
    const QRect place = groupRect(line, QStringLiteral("slot:%1").arg(pickedSlot_));
    slotPicker_->setGeometry(place.translated(groupsGrid_->toViewport(groupsGrid_->line(line).topLeft())));
}

// ---- 3. Usuários ----

QWidget* ConfigurationEditor::buildUsers() {
    auto* section = new QWidget(this);
    usersSection_ = sectionColumn(section, sectionSpacing);
    auto* row = new QHBoxLayout;
    userName_ = roundedField(QStringLiteral("Nome de login do usuário"), section);
    userName_->setObjectName("userName");
    connect(userName_, &QLineEdit::returnPressed, this, [this] { addUser(); });
    row->addWidget(userName_, 1);
    auto* add = new QPushButton(QStringLiteral("Adicionar usuário"), section);
    add->setObjectName("addUser");
    connect(add, &QPushButton::clicked, this, [this] { addUser(); });
    row->addWidget(add);
    usersSection_->addLayout(row);
    usersSection_->addWidget(helpLabel(
        QStringLiteral("ADM: fala com todos, Chamada prioritária e Limpar canal. TRAVA CANAIS: o usuário não escolhe "
                       "falar/ouvir. TRAVA AJUSTES: esconde as configurações no cliente. Falar (verde) e Ouvir (azul) são "
                       "independentes."),
        TextStyle::caption, section));

    usersGrid_ = new EditorGrid(true, 8, 8, section);
    usersSection_->addWidget(usersGrid_->panel(), 1);
    looks_->users = std::make_unique<Looks::Users>(usersGrid_->viewport());
    displayName_ = overlayField(usersGrid_->viewport(), shownFieldWidth, this, [this](const QString& typed) {
        setDisplayName(displayNameOf_, typed);
        return qt(edit::account(draft_, displayNameOf_).displayName.value_or(""));
    });
    usersGrid_->placeOver = [this] { placeDisplayName(); };
    usersGrid_->setLines({
        [this](QPainter& painter, int line, const QRect& area) { paintUser(painter, line, area); },
        [this](int line, QPoint at) { clickUser(line, at); },
        [this](int line, QPoint at) {
            const auto control = userControl(line, at);
            return control && control->kind != UserControl::field;
        },
        [this](int line, QPoint at) {
            const auto control = userControl(line, at);
            return control && control->kind == UserControl::copy ? QStringLiteral("Duplicar usuário (fica desabilitado)")
                                                                 : QString();
        },
    });
    return section;
}

namespace {

const char* const switchNames[] = {"ENABLE", "ADM", "Trava canais", "Trava ajustes"};

bool switchOn(const Account& account, int index) {
    switch (index) {
    case 0: return account.enabled;
    case 1: return edit::flag(account.admin);
    case 2: return edit::flag(account.lockChannels);
    default: return edit::flag(account.lockSettings);
    }
}

void setSwitch(Account& account, int index, bool on) {
    switch (index) {
    case 0: account.enabled = on; return;
    case 1: edit::setFlag(account.admin, on); return;
    case 2: edit::setFlag(account.lockChannels, on); return;
    default: edit::setFlag(account.lockSettings, on); return;
    }
}

int switchLeft(int index) {
    int left = userNameWidth + shownNameWidth;
    for (int before = 0; before < index; ++before) left += switchWidths[before];
    return left;
}

}  // namespace

QString ConfigurationEditor::emptyUsers() { return QStringLiteral("Adicione os usuários para configurar o acesso."); }

void ConfigurationEditor::showUsers() {
    auto& looks = *looks_->users;
    std::vector<int> heights;
    int heading = looks.heading->sizeHint().height();
    for (const char* title : {"TRAVA CANAIS", "TRAVA AJUSTES"})
        heading = std::max(heading, heightIn(*looks.heading2, QString::fromUtf8(title), 70));
    heights.push_back(heading);
    if (draft_.accounts.empty()) {
        heights.push_back(emptyLine(*looks.none, emptyUsers(), {}, rightsLeft).height());
    }
    const int fixed = std::max({looks.field->sizeHint().height(), looks.toggle[0]->sizeHint().height(), rightSize.height(),
                                looks.copy->height()});
    for (const auto& account : draft_.accounts)
        heights.push_back(2 * 6 + std::max(fixed, heightIn(*looks.name, shown(account.id), userNameText)));
    usersGrid_->setHeights(std::move(heights), rightsLeft + rightsWidth * int(channels_.size()));
}

// Where a control of an account's line is, from the line's top left corner.
QRect ConfigurationEditor::userRect(int line, UserControl control) const {
    const auto& looks = *looks_->users;
    const int height = usersGrid_->line(line).height() - 2 * 6;
    const auto box = [&](int x, int width, QSize size) { return centred(QRect(x, 6, width, height), size); };
    switch (control.kind) {
    case UserControl::copy: return box(userNameText, symbolWidth, looks.copy->size());
    case UserControl::remove: return box(userNameText + symbolWidth, symbolWidth, looks.trash->size());
    case UserControl::field:
        return box(userNameWidth, shownFieldWidth, QSize(shownFieldWidth, looks.field->sizeHint().height()));
    case UserControl::toggle:
        return box(switchLeft(control.index), switchWidths[control.index], looks.toggle[0]->sizeHint());
    case UserControl::talk:
    case UserControl::listen:
        break;
    }
    const int pair = rightsLeft + control.index * rightsWidth + (rightsWidth - 2 * rightSize.width() - 4) / 2;
    return box(pair + (control.kind == UserControl::talk ? 0 : rightSize.width() + 4), rightSize.width(), rightSize);
}

std::optional<ConfigurationEditor::UserControl> ConfigurationEditor::userControl(int line, QPoint at) const {
    if (line == 0 || draft_.accounts.empty()) return std::nullopt;
    std::vector<UserControl> near{{UserControl::copy, 0}, {UserControl::remove, 0}, {UserControl::field, 0}};
    for (int index = 0; index < 4; ++index) near.push_back({UserControl::toggle, index});
    const int channel = at.x() >= rightsLeft ? (at.x() - rightsLeft) / rightsWidth : -1;
    if (channel >= 0 && channel < int(channels_.size()))
        near.insert(near.end(), {{UserControl::talk, channel}, {UserControl::listen, channel}});
    for (const auto& control : near)
        if (userRect(line, control).contains(at)) return control;
    return std::nullopt;
}

void ConfigurationEditor::paintUser(QPainter& painter, int line, const QRect& area) {
    auto& looks = *looks_->users;
    const QRect clip = painter.clipBoundingRect().toAlignedRect();
    const auto at = [&](int x, int width) { return QRect(area.x() + x, area.y(), width, area.height()); };
    // The channels in view, and the fixed columns only when they show.
    const int firstChannel = std::max(0, (clip.left() - area.x() - rightsLeft) / rightsWidth);
    const int lastChannel = std::min(int(channels_.size()) - 1, (clip.right() - area.x() - rightsLeft) / rightsWidth);
    if (line == 0) {
        text(painter, *looks.heading, QStringLiteral("User Name"), at(0, userNameWidth), Qt::AlignLeft);
        text(painter, *looks.heading, QStringLiteral("Nome exibido"), at(userNameWidth, shownNameWidth), Qt::AlignLeft);
        text(painter, *looks.heading, QStringLiteral("ENABLE"), at(switchLeft(0), switchWidths[0]), Qt::AlignHCenter);
        text(painter, *looks.heading, QStringLiteral("ADM"), at(switchLeft(1), switchWidths[1]), Qt::AlignHCenter);
        text(painter, *looks.heading2, QStringLiteral("TRAVA CANAIS"), at(switchLeft(2), switchWidths[2]), Qt::AlignHCenter);
        text(painter, *looks.heading2, QStringLiteral("TRAVA AJUSTES"), at(switchLeft(3), switchWidths[3]), Qt::AlignHCenter);
        for (int channel = firstChannel; channel <= lastChannel; ++channel)
            text(painter, *looks.heading, shown(channelAbbreviation(channels_[std::size_t(channel)], draft_.abbreviations)),
                 at(rightsLeft + channel * rightsWidth, rightsWidth), Qt::AlignHCenter);
        return;
    }
    if (draft_.accounts.empty()) {
        text(painter, *looks.none, emptyUsers(), emptyLine(*looks.none, emptyUsers(), area.topLeft(), area.width()),
             Qt::AlignLeft);
        return;
    }
    const Account& account = draft_.accounts[std::size_t(line - 1)];
    const auto place = [&](UserControl::Kind kind, int index = 0) {
        return userRect(line, {kind, index}).translated(area.topLeft());
    };
    if (clip.left() < area.x() + rightsLeft) {
        const QRect inner = area.adjusted(0, 6, 0, -6);
        looks.name->setText(shown(account.id));
        stamp(painter, *looks.name, QRect(inner.x(), inner.y(), userNameText, inner.height()));
        stamp(painter, *looks.copy, place(UserControl::copy));
        stamp(painter, *looks.trash, place(UserControl::remove));
        if (!(displayName_->isVisible() && displayNameOf_ == account.id)) {
            looks.field->setPlaceholderText(qt(account.id));
            looks.field->setText(qt(account.displayName.value_or("")));
            stamp(painter, *looks.field, place(UserControl::field));
        }
        for (int index = 0; index < 4; ++index)
            stamp(painter, *looks.toggle[switchOn(account, index)], place(UserControl::toggle, index));
    }
    const bool admin = edit::flag(account.admin);
    for (int channel = firstChannel; channel <= lastChannel; ++channel) {
        const std::string& name = channels_[std::size_t(channel)];
        for (const bool talk : {true, false}) {
            QPushButton& right = *looks.right[talk][edit::permissionOn(account, name, talk)][!(talk && admin)];
            stamp(painter, right, place(talk ? UserControl::talk : UserControl::listen, channel));
        }
    }
}

void ConfigurationEditor::clickUser(int line, QPoint at) {
    const auto control = userControl(line, at);
    if (!control) return;
    const std::string id = draft_.accounts[std::size_t(line - 1)].id;
    switch (control->kind) {
    case UserControl::copy: copyUser(id); return;
    case UserControl::remove: removeUser(id); return;
    case UserControl::field:
        displayNameOf_ = id;
        openField(*displayName_, QStringLiteral("displayName:") + qt(id), qt(id),
                  qt(draft_.accounts[std::size_t(line - 1)].displayName.value_or("")));
        placeDisplayName();
        return;
    case UserControl::toggle: {
        const int index = control->index;
        changeAccount(id, [&](Account& account) { setSwitch(account, index, !switchOn(account, index)); });
        break;
    }
    case UserControl::talk:
    case UserControl::listen: {
        const bool talk = control->kind == UserControl::talk;
        // An administrator talks on every channel: the button is there, but cannot be pressed.
        if (talk && edit::flag(draft_.accounts[std::size_t(line - 1)].admin)) return;
        const std::string& channel = channels_[std::size_t(control->index)];
        changeAccount(id, [&](Account& account) { edit::togglePermission(account, channel, talk); });
        break;
    }
    }
    usersGrid_->redraw();
}

void ConfigurationEditor::placeDisplayName() {
    const auto found = std::find_if(draft_.accounts.begin(), draft_.accounts.end(),
                                    [&](const Account& account) { return account.id == displayNameOf_; });
    if (found == draft_.accounts.end()) {
        displayName_->hide();
        return;
    }
    const int line = int(found - draft_.accounts.begin()) + 1;
    displayName_->setGeometry(userRect(line, {UserControl::field, 0})
                                  .translated(usersGrid_->toViewport(usersGrid_->line(line).topLeft())));
}

// ---- 4. Fala individual ----

QWidget* ConfigurationEditor::buildDirect() {
    auto* section = new QWidget(this);
    directSection_ = sectionColumn(section, directSpacing);
    auto* row = new QHBoxLayout;
    row->addWidget(textLabel(QStringLiteral("Origem"), TextStyle::caption, section, Weight::bold));
    origin_ = new QComboBox(section);
    origin_->setObjectName("origin");
    origin_->setAccessibleName(QStringLiteral("Origem"));
    origin_->setFixedWidth(240);
    connect(origin_, &QComboBox::activated, this,
            [this](int) { setSelectedUser(origin_->currentData().toString().toStdString()); });
    row->addWidget(origin_);
    row->addStretch();
    directSection_->addLayout(row);

    receives_ = new QCheckBox(section);
    receives_->setObjectName("receiveDirect");
    connect(receives_, &QCheckBox::clicked, this, [this](bool on) {
        changeAccount(selectedUser_, [on](Account& account) { account.receiveDirect = on; });
    });
    directSection_->addWidget(receives_);
    directCaption_ = helpLabel(QString(), TextStyle::caption, section);
    directSection_->addWidget(directCaption_);
    directGrid_ = new EditorGrid(false, 8, 8, section);
    directSection_->addWidget(directGrid_->panel(), 1);
    directSection_->addStretch();
    looks_->direct = std::make_unique<Looks::Direct>(directGrid_->viewport());
    directGrid_->setLines({
        [this](QPainter& painter, int line, const QRect& area) { paintTargets(painter, line, area); },
        [this](int line, QPoint at) {
            if (const auto target = targetAt(line, at)) toggleTarget(*target);
        },
        {},
        {},
    });
    return section;
}

const Account* ConfigurationEditor::selectedAccount() const {
    const auto found = std::find_if(draft_.accounts.begin(), draft_.accounts.end(),
                                    [&](const Account& account) { return account.id == selectedUser_; });
    return found == draft_.accounts.end() ? nullptr : &*found;
}

void ConfigurationEditor::showDirect() {
    origin_->clear();
    origin_->addItem(QStringLiteral("Selecione"), QString());
    for (const auto& account : draft_.accounts) origin_->addItem(shown(account.id), qt(account.id));
    origin_->setCurrentIndex(std::max(0, origin_->findData(qt(selectedUser_))));

    const Account* selected = selectedAccount();
    receives_->setVisible(selected);
    directCaption_->setVisible(selected);
    directGrid_->panel()->setVisible(selected);
    targets_.clear();
    targetColumns_.clear();
    if (!selected) return;
    receives_->setText(shown(selected->id) + QStringLiteral(" pode receber fala individual"));
    receives_->setChecked(selected->receiveDirect);
    directCaption_->setText(shown(selected->id) + QStringLiteral(" pode falar diretamente com:"));

    // As many columns of at least 160 as the sheet has room for; each as wide as its widest switch.
    const int columns = std::max(1, (frameSize.width() - 2 * 24 - 16) / (targetColumnWidth + 8));
    targetColumns_.assign(std::size_t(columns), targetColumnWidth);
    for (std::size_t index = 0; index < draft_.accounts.size(); ++index) {
        if (draft_.accounts[index].id == selectedUser_) continue;
        auto& width = targetColumns_[targets_.size() % std::size_t(columns)];
        width = std::max(width, targetSize(draft_.accounts[index]).width());
        targets_.push_back(index);
    }
    const int rows = int((targets_.size() + std::size_t(columns) - 1) / std::size_t(columns));
    directGrid_->setHeights(std::vector<int>(std::size_t(rows), looks_->direct->target->sizeHint().height()), 0);
}

QSize ConfigurationEditor::targetSize(const Account& target) const {
    looks_->direct->target->setText(shown(target.shownName()));
    return looks_->direct->target->sizeHint();
}

QRect ConfigurationEditor::targetRect(std::size_t position) const {
    const std::size_t columns = targetColumns_.size();
    int left = 0;
    for (std::size_t column = 0; column < position % columns; ++column) left += targetColumns_[column] + 8;
    const QRect line = directGrid_->line(int(position / columns));
    const QSize size = targetSize(draft_.accounts[targets_[position]]);
    return {left, (line.height() - size.height()) / 2, size.width(), size.height()};
}

std::optional<std::size_t> ConfigurationEditor::targetAt(int line, QPoint at) const {
    const std::size_t columns = targetColumns_.size();
    for (std::size_t position = std::size_t(line) * columns; position < std::min(targets_.size(), (line + 1) * columns);
         ++position) {
        if (targetRect(position).contains(at)) return position;
    }
    return std::nullopt;
}

void ConfigurationEditor::paintTargets(QPainter& painter, int line, const QRect& area) {
    const Account* selected = selectedAccount();
    if (!selected) return;
    QCheckBox& target = *looks_->direct->target;
    const std::size_t columns = targetColumns_.size();
    for (std::size_t position = std::size_t(line) * columns; position < std::min(targets_.size(), (line + 1) * columns);
         ++position) {
        const Account& shownTarget = draft_.accounts[targets_[position]];
        const QRect box = targetRect(position).translated(area.topLeft());
        const auto& chosen = selected->directTargets;
        target.setText(shown(shownTarget.shownName()));
        target.setChecked(std::find(chosen.begin(), chosen.end(), shownTarget.id) != chosen.end());
        stamp(painter, target, box);
    }
}

void ConfigurationEditor::toggleTarget(std::size_t position) {
    const Account* selected = selectedAccount();
    if (!selected || position >= targets_.size()) return;
    const std::string id = draft_.accounts[targets_[position]].id;
    const auto& chosen = selected->directTargets;
    const bool on = std::find(chosen.begin(), chosen.end(), id) == chosen.end();
    changeAccount(selectedUser_, [&](Account& account) { edit::setDirectTarget(account, id, on); });
    directGrid_->redraw();
}

}  // namespace veltrano
