// The four sections of the configuration editor: channels, channel groups, users, direct talk.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "admin/AdminWidgets.h"
#include "admin/ConfigurationEditor.h"
#include "protocol/TextRules.h"
#include "style/ElidedLabel.h"
#include "style/Palette.h"

namespace veltrano {

namespace edit = ConfigurationEdit;

namespace {

constexpr int sectionSpacing = 10;
constexpr int directSpacing = 12;

QVBoxLayout* sectionColumn(QWidget* section, int spacing) {
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// A name of the configuration as the editor shows it: line breaks and the like replaced.
QString shown(const std::string& name) { return qt(shownText(name)); }

// At most `lines` lines, the last ending in an ellipsis where its column is too narrow.
QLabel* cell(const QString& text, int width, Qt::Alignment alignment, QWidget* parent, bool heading, int lines = 1) {
    auto* label = new ElidedLabel(parent, lines);
    label->setFont(textFont(heading ? TextStyle::caption : TextStyle::body, heading ? Weight::bold : Weight::regular));
    label->setText(text);
    if (heading) setColor(*label, colors::secondaryText());
    if (width > 0) label->setFixedWidth(width);
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

QHBoxLayout* plainRow(QBoxLayout& list, int verticalPadding = 0) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, verticalPadding, 0, verticalPadding);
    row->setSpacing(0);
    list.addLayout(row);
    return row;
}

// A centred widget in a column of fixed width.
void addCentred(QHBoxLayout& row, QWidget* widget, int width) {
    auto* box = new QWidget(widget->parentWidget());
    box->setFixedWidth(width);
    auto* inner = new QHBoxLayout(box);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(widget, 0, Qt::AlignCenter);
    row.addWidget(box);
}

// "Falar" or "Ouvir" of one account on one channel: green or blue with black text when on, faint
// with secondary text when off.
QPushButton* rightButton(bool talk, bool on, QWidget* parent) {
    auto* button = new QPushButton(talk ? QStringLiteral("Falar") : QStringLiteral("Ouvir"), parent);
    button->setFixedSize(48, 28);
    const QColor fill = on ? (talk ? colors::green() : colors::listenColor()) : colors::withOpacity(Qt::white, 0.07);
    const QColor text = on ? QColor(Qt::black) : colors::secondaryText();
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 5px;"
                                         " font-weight: bold; font-size: 10px; padding: 0; }")
                              .arg(fill.name(QColor::HexArgb), text.name(QColor::HexArgb)));
    return button;
}

}  // namespace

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
    return section;
}

void ConfigurationEditor::fillChannels() {
    QBoxLayout* list = freshList(channelsList_, *channelsSection_, false);
    QWidget* owner = list->parentWidget();
    const auto channels = draft_.allGroups();
    if (channels.empty()) {
        auto* empty = helpLabel(QStringLiteral("Adicione os canais, por exemplo PROD, CÂMERAS, ÁUDIO."), TextStyle::body, owner);
        empty->setContentsMargins(0, 8, 0, 8);
        list->addWidget(empty);
        return;
    }
    auto* heading = plainRow(*list);
    heading->addWidget(cell(QStringLiteral("Canal"), 0, Qt::AlignLeft, owner, true), 1);
    heading->addWidget(cell(QStringLiteral("Abreviação"), 120, Qt::AlignHCenter, owner, true));
    heading->addWidget(cell(QStringLiteral("Usado em"), 260, Qt::AlignLeft, owner, true));
    heading->addSpacing(30);
    for (const auto& channel : channels) {
        auto* row = plainRow(*list, 4);
        row->addWidget(cell(shown(channel), 0, Qt::AlignLeft, owner, false), 1);
        auto* label = roundedField(qt(channelAbbreviation(channel, std::nullopt)), owner);
        label->setObjectName(QStringLiteral("abbreviation:") + qt(channel));
        label->setFixedWidth(120);
        label->setText(qt(edit::abbreviation(draft_, channel)));
        // Each keystroke writes; the field then shows what was kept (a trailing blank or a ninth
        // character never stays).
        connect(label, &QLineEdit::textEdited, this, [this, label, channel](const QString& text) {
            setAbbreviation(channel, text);
            showText(*label, qt(edit::abbreviation(draft_, channel)));
        });
        row->addWidget(label);
        row->addSpacing(8);
        auto* used = helpLabel(shown(edit::setsUsing(draft_, channel)), TextStyle::caption, owner);
        used->setFixedWidth(252);
        row->addWidget(used);
        auto* remove = symbolButton(AdminSymbol::xmarkCircleFill, colors::secondaryText(), owner);
        remove->setObjectName(QStringLiteral("removeChannel:") + qt(channel));
        remove->setFixedWidth(30);
        connect(remove, &QPushButton::clicked, this, [this, channel] { removeGroup(channel); });
        row->addWidget(remove);
    }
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
    return section;
}

void ConfigurationEditor::fillGroups() {
    QBoxLayout* list = freshList(groupsList_, *groupsSection_, true);
    QWidget* owner = list->parentWidget();
    const auto sets = draft_.channelSets.value_or(std::vector<ChannelSet>{});
    if (sets.empty()) {
        auto* empty = helpLabel(QStringLiteral("Sem grupos configurados, cada cliente vê os canais permitidos em páginas de 6."),
                                TextStyle::body, owner);
        empty->setContentsMargins(0, 8, 0, 8);
        list->addWidget(empty);
        return;
    }
    const auto channels = draft_.allGroups();
    auto* heading = plainRow(*list);
    heading->addWidget(cell(QStringLiteral("Grupo"), 170, Qt::AlignLeft, owner, true));
    for (int slot = 0; slot < int(ChannelSet::tiles); ++slot)
        heading->addWidget(cell(QStringLiteral("%1").arg(qlonglong(slot + 1)), 105, Qt::AlignHCenter, owner, true));
    heading->addStretch();
    for (std::size_t index = 0; index < sets.size(); ++index) {
        auto* row = plainRow(*list, 4);
        row->setSpacing(0);
        row->addWidget(cell(shown(sets[index].name), 170, Qt::AlignLeft, owner, false));
        for (std::size_t slot = 0; slot < ChannelSet::tiles; ++slot) {
            auto* picker = new QComboBox(owner);
            picker->setObjectName(QStringLiteral("slot:%1:%2").arg(index).arg(slot));
            picker->setAccessibleName(QStringLiteral("Canal %1").arg(qlonglong(slot + 1)));
            picker->setFixedWidth(101);
            picker->addItem(QStringLiteral("N/A"), QString());
            for (const auto& channel : channels) picker->addItem(shown(channel), qt(channel));
            // A slot naming a channel that is gone selects nothing.
            picker->setCurrentIndex(picker->findData(qt(edit::slot(draft_, index, slot))));
            connect(picker, &QComboBox::activated, this, [this, picker, index, slot](int) {
                setSlot(index, slot, picker->currentData().toString().toStdString());
            });
            row->addWidget(picker);
            row->addSpacing(4);
        }
        auto* up = symbolButton(AdminSymbol::chevronUp, colors::primaryText(), owner);
        up->setObjectName(QStringLiteral("moveUp:%1").arg(index));
        up->setEnabled(index > 0);
        connect(up, &QPushButton::clicked, this, [this, index] { moveSet(index, -1); });
        auto* down = symbolButton(AdminSymbol::chevronDown, colors::primaryText(), owner);
        down->setObjectName(QStringLiteral("moveDown:%1").arg(index));
        down->setEnabled(index + 1 < sets.size());
        connect(down, &QPushButton::clicked, this, [this, index] { moveSet(index, 1); });
        auto* remove = symbolButton(AdminSymbol::trash, colors::secondaryText(), owner);
        remove->setObjectName(QStringLiteral("removeSet:%1").arg(index));
        connect(remove, &QPushButton::clicked, this, [this, index] { removeSet(index); });
        row->addWidget(up);
        row->addWidget(down);
        row->addWidget(remove);
        row->addStretch();
    }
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
    return section;
}

void ConfigurationEditor::fillUsers() {
    QBoxLayout* list = freshList(usersList_, *usersSection_, true);
    list->setSpacing(8);
    QWidget* owner = list->parentWidget();
    const auto channels = draft_.allGroups();

    auto* heading = plainRow(*list);
    heading->addWidget(cell(QStringLiteral("User Name"), 150, Qt::AlignLeft, owner, true));
    heading->addWidget(cell(QStringLiteral("Nome exibido"), 140, Qt::AlignLeft, owner, true));
    heading->addWidget(cell(QStringLiteral("ENABLE"), 55, Qt::AlignHCenter, owner, true));
    heading->addWidget(cell(QStringLiteral("ADM"), 45, Qt::AlignHCenter, owner, true));
    for (const char* title : {"TRAVA CANAIS", "TRAVA AJUSTES"}) {
        heading->addWidget(cell(QString::fromUtf8(title), 70, Qt::AlignHCenter, owner, true, 2));
    }
    for (const auto& channel : channels)
        heading->addWidget(cell(shown(channelAbbreviation(channel, draft_.abbreviations)), 112, Qt::AlignHCenter, owner, true));
    heading->addStretch();

    if (draft_.accounts.empty()) {
        auto* empty = helpLabel(QStringLiteral("Adicione os usuários para configurar o acesso."), TextStyle::body, owner);
        empty->setContentsMargins(0, 30, 0, 30);
        list->addWidget(empty);
        return;
    }
    for (const auto& account : draft_.accounts) {
        const std::string id = account.id;
        auto* row = plainRow(*list, 6);

        auto* nameCell = new QWidget(owner);
        nameCell->setFixedWidth(150);
        auto* nameRow = new QHBoxLayout(nameCell);
        nameRow->setContentsMargins(0, 0, 4, 0);
        nameRow->setSpacing(0);
        auto* name = new ElidedLabel(nameCell, 2);
        name->setFont(textFont(TextStyle::body));
        name->setText(shown(id));
        nameRow->addWidget(name, 1);
        auto* copy = symbolButton(AdminSymbol::docOnDoc, colors::secondaryText(), nameCell);
        copy->setObjectName(QStringLiteral("copyUser:") + qt(id));
        copy->setToolTip(QStringLiteral("Duplicar usuário (fica desabilitado)"));
        connect(copy, &QPushButton::clicked, this, [this, id] { copyUser(id); });
        nameRow->addWidget(copy);
        auto* remove = symbolButton(AdminSymbol::trash, colors::secondaryText(), nameCell);
        remove->setObjectName(QStringLiteral("removeUser:") + qt(id));
        connect(remove, &QPushButton::clicked, this, [this, id] { removeUser(id); });
        nameRow->addWidget(remove);
        row->addWidget(nameCell);

        auto* shown = roundedField(qt(id), owner);
        shown->setObjectName(QStringLiteral("displayName:") + qt(id));
        shown->setFixedWidth(134);
        shown->setText(qt(account.displayName.value_or("")));
        connect(shown, &QLineEdit::textEdited, this, [this, shown, id](const QString& text) {
            setDisplayName(id, text);
            showText(*shown, qt(edit::account(draft_, id).displayName.value_or("")));
        });
        row->addWidget(shown);
        row->addSpacing(6);

        struct Switch {
            const char* name;
            int width;
            bool on;
            std::function<void(Account&, bool)> set;
        };
        const Switch switches[] = {
            {"ENABLE", 55, account.enabled, [](Account& a, bool on) { a.enabled = on; }},
            {"ADM", 45, edit::flag(account.admin), [](Account& a, bool on) { edit::setFlag(a.admin, on); }},
            {"Trava canais", 70, edit::flag(account.lockChannels), [](Account& a, bool on) { edit::setFlag(a.lockChannels, on); }},
            {"Trava ajustes", 70, edit::flag(account.lockSettings), [](Account& a, bool on) { edit::setFlag(a.lockSettings, on); }},
        };
        for (const auto& item : switches) {
            auto* toggle = hiddenLabelSwitch(QString::fromUtf8(item.name), owner);
            toggle->setObjectName(QString::fromUtf8(item.name) + QStringLiteral(":") + qt(id));
            toggle->setChecked(item.on);
            const auto set = item.set;
            const bool redraws = std::string_view(item.name) == "ADM";  // the talk buttons follow it
            connect(toggle, &QCheckBox::toggled, this, [this, id, set, redraws](bool on) {
                changeAccount(id, [&](Account& account) { set(account, on); });
                if (redraws) fillUsers();
            });
            addCentred(*row, toggle, item.width);
        }
        for (const auto& channel : channels) {
            auto* pair = new QWidget(owner);
            auto* buttons = new QHBoxLayout(pair);
            buttons->setContentsMargins(0, 0, 0, 0);
            buttons->setSpacing(4);
            for (const bool talk : {true, false}) {
                auto* button = rightButton(talk, edit::permissionOn(account, channel, talk), pair);
                button->setObjectName(QString(talk ? "talk:" : "listen:") + qt(id) + ":" + qt(channel));
                button->setEnabled(!(talk && edit::flag(account.admin)));
                connect(button, &QPushButton::clicked, this, [this, id, channel, talk] {
                    changeAccount(id, [&](Account& account) { edit::togglePermission(account, channel, talk); });
                    fillUsers();
                });
                buttons->addWidget(button);
            }
            addCentred(*row, pair, 112);
        }
        row->addStretch();
    }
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
    return section;
}

void ConfigurationEditor::fillDirect() {
    origin_->clear();
    origin_->addItem(QStringLiteral("Selecione"), QString());
    for (const auto& account : draft_.accounts) origin_->addItem(shown(account.id), qt(account.id));
    origin_->setCurrentIndex(std::max(0, origin_->findData(qt(selectedUser_))));

    auto* body = new QWidget(directSection_->parentWidget());
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(directSpacing);
    if (directBody_) {
        delete directSection_->replaceWidget(directBody_, body);
        directBody_->hide();
        directBody_->setParent(nullptr);
        directBody_->deleteLater();
    } else {
        directSection_->addWidget(body, 1);
    }
    directBody_ = body;

    const auto selected = std::find_if(draft_.accounts.begin(), draft_.accounts.end(),
                                       [&](const Account& account) { return account.id == selectedUser_; });
    if (selected == draft_.accounts.end()) {
        column->addStretch();
        return;
    }
    const std::string source = selected->id;
    auto* receives = new QCheckBox(shown(source) + QStringLiteral(" pode receber fala individual"), body);
    receives->setObjectName("receiveDirect");
    receives->setChecked(selected->receiveDirect);
    connect(receives, &QCheckBox::toggled, this,
            [this, source](bool on) { changeAccount(source, [on](Account& account) { account.receiveDirect = on; }); });
    column->addWidget(receives);
    column->addWidget(helpLabel(shown(source) + QStringLiteral(" pode falar diretamente com:"), TextStyle::caption, body));

    QBoxLayout* list = nullptr;
    column->addWidget(listPanel(false, list, body, 8, 8), 1);
    auto* gridHolder = new QWidget(list->parentWidget());
    auto* grid = new QGridLayout(gridHolder);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(8);
    grid->setHorizontalSpacing(8);
    constexpr int columnWidth = 160;
    const int columns = std::max(1, (frameSize.width() - 2 * 24 - 16) / (columnWidth + 8));
    int position = 0;
    for (const auto& target : draft_.accounts) {
        if (target.id == source) continue;
        const std::string id = target.id;
        auto* toggle = new QCheckBox(shown(target.shownName()), gridHolder);
        toggle->setObjectName(QStringLiteral("target:") + qt(id));
        toggle->setMinimumWidth(columnWidth);
        const auto& targets = selected->directTargets;
        toggle->setChecked(std::find(targets.begin(), targets.end(), id) != targets.end());
        connect(toggle, &QCheckBox::toggled, this, [this, source, id](bool on) {
            changeAccount(source, [&](Account& account) { edit::setDirectTarget(account, id, on); });
        });
        grid->addWidget(toggle, position / columns, position % columns, Qt::AlignLeft);
        ++position;
    }
    list->addWidget(gridHolder);
}

}  // namespace veltrano
