#include "ui/CentralPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "app/ModelWatch.h"
#include "app/VeltranoModel.h"
#include "style/ElidedLabel.h"
#include "style/Palette.h"
#include "style/SoftButtonStyle.h"
#include "style/SoftStyle.h"
#include "style/TextStyle.h"
#include "ui/PickerOptions.h"
#include "ui/ViewText.h"

namespace veltrano {

namespace {

constexpr int centralPadding = 24;
constexpr int centralSpacing = 20;
constexpr int emptyMinimumHeight = 180;
constexpr int tableMinimumHeight = 180;
constexpr int eventsHeight = 100;
constexpr int userPickerWidth = 220;
constexpr int centralPortWidth = 65;
constexpr int nameColumnWidth = 150;
constexpr int cellWidth = 90;

QLabel* label(const QString& text, const QFont& font, QWidget* parent, QColor color = colors::primaryText()) {
    auto* made = new QLabel(text, parent);
    made->setFont(font);
    setTextColor(*made, color);
    return made;
}

QScrollArea* scrollArea(const char* name, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(name);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    return scroll;
}

// One account's row of the rights table: its name, then "F" and "O" under every channel.
QWidget* rightsRow(const Account& account, const std::vector<std::string>& channels, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName("rightsRow");
    row->setProperty("account", qt(account.id));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* name = new ElidedLabel(row);
    name->setFont(textFont(TextStyle::headline));
    setTextColor(*name, colors::primaryText());
    name->setText(showable(account.id));
    name->setFixedWidth(nameColumnWidth);
    name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    line->addWidget(name);
    for (const auto& channel : channels) {
        const auto rights = CentralPanel::rightsOf(account, channel);
        auto* cell = new QWidget(row);
        cell->setFixedWidth(cellWidth);
        auto* stack = new QVBoxLayout(cell);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(4);
        auto* title = new ElidedLabel(cell);
        title->setFont(textFont(TextStyle::caption));
        setTextColor(*title, colors::primaryText());
        title->setAlignment(Qt::AlignCenter);
        title->setText(showable(channel));
        roomForAccents(*title);
        stack->addWidget(title);
        auto* letters = new QHBoxLayout;
        letters->setSpacing(6);
        letters->addStretch();
        auto* talk = label(QStringLiteral("F"), textFont(TextStyle::caption, Weight::bold), cell,
                           rights.talk ? colors::talkColor() : colors::gray());
        talk->setObjectName("talkLetter");
        letters->addWidget(talk);
        auto* listen = label(QStringLiteral("O"), textFont(TextStyle::caption, Weight::bold), cell,
                             rights.listen ? colors::listenColor() : colors::gray());
        listen->setObjectName("listenLetter");
        letters->addWidget(listen);
        letters->addStretch();
        stack->addLayout(letters);
        line->addWidget(cell);
    }
    line->addStretch();
    return row;
}

std::string signatureOf(const Account& account, const std::vector<std::string>& channels) {
    std::string signature;
    for (const auto& channel : channels) {
        const auto rights = CentralPanel::rightsOf(account, channel);
        signature += channel;
        signature += '\x1f';
        signature += rights.talk ? 'F' : '-';
        signature += rights.listen ? 'O' : '-';
        signature += '\x1e';
    }
    return signature;
}

}  // namespace

CentralPanel::CentralPanel(VeltranoModel& model, QWidget* parent)
    : RoundedPanel(colors::panel(), 18, parent), model_(model) {
    setObjectName("centralPanel");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(centralPadding, centralPadding, centralPadding, centralPadding);
    column->setSpacing(centralSpacing);
    column->addWidget(buildCommands());

    empty_ = new QWidget(this);
    empty_->setObjectName("noCentral");
    empty_->setMinimumHeight(emptyMinimumHeight);
    auto* empty = new QVBoxLayout(empty_);
    empty->setContentsMargins(0, 0, 0, 0);
    empty->setSpacing(12);
    empty->addWidget(label(QStringLiteral("Sua equipe, seus canais."), textFont(TextStyle::title, Weight::bold), empty_));
    auto* invite = label(QStringLiteral("Crie uma central, adicione as pessoas pelo nome e escolha quem pode falar e ouvir em cada canal."),
                         textFont(TextStyle::body), empty_, colors::secondaryText());
    invite->setWordWrap(true);
    empty->addWidget(invite);
    empty->addStretch();
    column->addWidget(empty_);
    column->addWidget(buildConfiguration());

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(255,255,255,26); border: none;"));
    column->addWidget(line);
    status_ = label(QString(), textFont(TextStyle::callout), this);
    status_->setObjectName("centralStatus");
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // It may quote the names of a loaded file: wrapped to the page's width, never widening it.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(status_);
    column->addWidget(buildEvents());

    new ModelWatch(model_, [this] { refresh(); }, this);
    refresh();
}

QWidget* CentralPanel::buildCommands() {
    auto* commands = new QWidget(this);
    auto* row = new QHBoxLayout(commands);
    row->setContentsMargins(0, 0, 0, 0);
    new_ = new QPushButton(QStringLiteral("Nova central…"), commands);
    new_->setObjectName("newCentral");
    load_ = new QPushButton(QStringLiteral("Carregar…"), commands);
    load_->setObjectName("loadCentral");
    edit_ = new QPushButton(QStringLiteral("Usuários e permissões…"), commands);
    edit_->setObjectName("editCentral");
    toggle_ = new QPushButton(commands);
    toggle_->setObjectName("toggleCentral");
    SoftButtonStyle::setKind(*toggle_, "prominent");
    row->addWidget(new_);
    row->addWidget(load_);
    row->addWidget(edit_);
    row->addStretch();
    row->addWidget(toggle_);
    connect(new_, &QPushButton::clicked, this, [this] { model_.newCentral(); });
    connect(load_, &QPushButton::clicked, this, [this] { model_.loadConfiguration(); });
    connect(edit_, &QPushButton::clicked, this, [this] { model_.editCentral(); });
    connect(toggle_, &QPushButton::clicked, this, [this] { model_.toggleCentral(); });
    return commands;
}

QWidget* CentralPanel::buildConfiguration() {
    configured_ = new QWidget(this);
    configured_->setObjectName("centralConfiguration");
    auto* column = new QVBoxLayout(configured_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(centralSpacing);

    title_ = new ElidedLabel(configured_);
    title_->setFont(textFont(TextStyle::title, Weight::bold));
    setTextColor(*title_, colors::primaryText());
    title_->setObjectName("centralName");
    column->addWidget(title_);
    remote_ = new QCheckBox(QStringLiteral("Convite pela internet · participante só importa e conecta"), configured_);
    remote_->setObjectName("remoteInvitations");
    connect(remote_, &QCheckBox::clicked, this, [this](bool on) { model_.setRemoteInvitations(on); });
    column->addWidget(remote_);
    summary_ = label(QString(), textFont(TextStyle::body), configured_, colors::secondaryText());
    summary_->setObjectName("centralSummary");
    column->addWidget(summary_);

    auto* invitation = new QHBoxLayout;
    auto* picker = new QWidget(configured_);
    picker->setFixedWidth(userPickerWidth);
    auto* pickerRow = new QHBoxLayout(picker);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->addWidget(label(QStringLiteral("Usuário"), textFont(TextStyle::body), picker));
    user_ = new QComboBox(picker);
    user_->setObjectName("invitationUser");
    user_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    pickerRow->addWidget(user_, 1);
    invitation->addWidget(picker);
    connect(user_, &QComboBox::activated, this,
            [this](int index) { model_.setInvitationUser(user_->itemData(index).toString().toStdString()); });
    host_ = new QLineEdit(configured_);
    host_->setObjectName("invitationHost");
    applyRoundedField(*host_);
    connect(host_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setInvitationHost(text.toStdString()); });
    invitation->addWidget(host_, 1);
    port_ = new QLineEdit(configured_);
    port_->setObjectName("invitationPort");
    port_->setPlaceholderText(QStringLiteral("Porta"));
    port_->setFixedWidth(centralPortWidth);
    applyRoundedField(*port_);
    connect(port_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setInvitationPort(text.toStdString()); });
    invitation->addWidget(port_);
    export_ = new QPushButton(QStringLiteral("Exportar convite…"), configured_);
    export_->setObjectName("exportInvitation");
    connect(export_, &QPushButton::clicked, this, [this] { model_.exportInvitation(); });
    invitation->addWidget(export_);
    column->addLayout(invitation);

    auto* note = label(QStringLiteral("Compartilhe somente o convite individual. Permissões, nomes, canais e grupos podem ser "
                                      "editados com a central ligada: a equipe recebe as mudanças na hora."),
                       textFont(TextStyle::caption), configured_, colors::secondaryText());
    note->setWordWrap(true);
    column->addWidget(note);

    auto* table = scrollArea("rightsTable", configured_);
    table->setMinimumHeight(tableMinimumHeight);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* rows = new QWidget(table);
    rows->setAutoFillBackground(false);
    rightsList_ = new QVBoxLayout(rows);
    rightsList_->setContentsMargins(0, 0, 0, 0);
    rightsList_->setSpacing(12);
    rightsList_->addStretch();
    table->setWidget(rows);
    rows->setAutoFillBackground(false);
    column->addWidget(table);
    return configured_;
}

QWidget* CentralPanel::buildEvents() {
    auto* scroll = scrollArea("centralEvents", this);
    scroll->setFixedHeight(eventsHeight);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* lines = new QWidget(scroll);
    lines->setAutoFillBackground(false);
    eventList_ = new QVBoxLayout(lines);
    eventList_->setContentsMargins(0, 0, 0, 0);
    eventList_->setSpacing(5);
    eventList_->addStretch();
    scroll->setWidget(lines);
    lines->setAutoFillBackground(false);
    return scroll;
}

CentralPanel::Commands CentralPanel::commands(bool configured, bool running, bool busy) {
    return {!running && !busy, !running && !busy, configured && !busy, configured && !busy};
}

std::string CentralPanel::summary(const CentralConfiguration& configuration) {
    const std::size_t sets = configuration.channelSets ? configuration.channelSets->size() : 0;
    return std::to_string(configuration.accounts.size()) + " usuários · " + std::to_string(configuration.allGroups().size()) +
           " canais · " + std::to_string(sets) + " grupos · Porta " + std::to_string(configuration.port);
}

bool CentralPanel::exportEnabled(bool remoteInvitations, const std::string& invitationHost) {
    return remoteInvitations || !invitationHost.empty();
}

CentralPanel::Rights CentralPanel::rightsOf(const Account& account, const std::string& channel) {
    const auto found = account.groups.find(channel);
    if (found == account.groups.end()) return {false, false};
    return {found->second.talk, found->second.listen};
}

std::vector<QWidget*> CentralPanel::rightsRows() const {
    std::vector<QWidget*> rows;
    for (const auto& id : rightsOrder_) rows.push_back(rights_.at(id).widget);
    return rows;
}

void CentralPanel::refresh() {
    const auto& configuration = model_.configuration();
    const bool running = model_.centralRunning();
    const bool busy = model_.centralBusy();
    const Commands enabled = commands(configuration.has_value(), running, busy);
    new_->setEnabled(enabled.create);
    load_->setEnabled(enabled.load);
    edit_->setEnabled(enabled.edit);
    toggle_->setEnabled(enabled.toggle);
    setText(*toggle_, running ? "Parar central" : "Iniciar central");

    setShown(*empty_, !configuration);
    setShown(*configured_, configuration.has_value());
    if (configuration) {
        setText(*title_, configuration->name.value_or("Central"));
        const bool remote = model_.remoteInvitations();
        remote_->setChecked(remote);
        remote_->setEnabled(model_.internetRunning());
        setText(*summary_, summary(*configuration));

        std::vector<PickerOption> users;
        for (const auto& account : configuration->accounts) users.push_back({showable(account.id), qt(account.id)});
        setOptions(*user_, users);
        select(*user_, qt(model_.invitationUser()));

        setText(*host_, model_.invitationHost());
        const QString placeholder = QString::fromUtf8(remote ? remoteHostPlaceholder : localHostPlaceholder);
        if (host_->placeholderText() != placeholder) host_->setPlaceholderText(placeholder);
        setText(*port_, model_.invitationPort());
        host_->setEnabled(!remote);
        port_->setEnabled(!remote);
        export_->setEnabled(exportEnabled(remote, model_.invitationHost()));
        refreshRights(*configuration);
    }

    setText(*status_, model_.centralStatus());
    refreshEvents();
}

void CentralPanel::refreshRights(const CentralConfiguration& configuration) {
    const auto channels = configuration.allGroups();
    // Rows are kept per account: one goes with its account, and is made again only when what it
    // shows changed, so the table keeps its scroll position through unrelated redraws.
    std::vector<const Account*> shown;
    std::set<std::string> ids;
    for (const auto& account : configuration.accounts) {
        if (ids.insert(account.id).second) shown.push_back(&account);
    }
    for (auto it = rights_.begin(); it != rights_.end();) {
        if (!ids.count(it->first)) {
            rightsList_->removeWidget(it->second.widget);
            it->second.widget->hide();
            it->second.widget->deleteLater();
            it = rights_.erase(it);
        } else {
            ++it;
        }
    }
    QWidget* content = rightsList_->parentWidget();
    rightsOrder_.clear();
    for (const Account* account : shown) {
        const int position = static_cast<int>(rightsOrder_.size());
        const std::string signature = signatureOf(*account, channels);
        auto found = rights_.find(account->id);
        if (found != rights_.end() && found->second.signature != signature) {
            rightsList_->removeWidget(found->second.widget);
            found->second.widget->hide();
            found->second.widget->deleteLater();
            rights_.erase(found);
            found = rights_.end();
        }
        if (found == rights_.end()) {
            found = rights_.emplace(account->id, RightsRow{rightsRow(*account, channels, content), signature}).first;
        }
        if (rightsList_->indexOf(found->second.widget) != position) {
            rightsList_->removeWidget(found->second.widget);
            rightsList_->insertWidget(position, found->second.widget);
        }
        rightsOrder_.push_back(account->id);
    }
}

void CentralPanel::refreshEvents() {
    const auto& lines = model_.events();
    while (events_.size() > lines.size()) {
        QLabel* gone = events_.back();
        events_.pop_back();
        eventList_->removeWidget(gone);
        gone->deleteLater();
    }
    QWidget* content = eventList_->parentWidget();
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (index == events_.size()) {
            auto* line = label(QString(), textFont(TextStyle::caption), content, colors::secondaryText());
            line->setObjectName("eventLine");
            line->setWordWrap(true);
            line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            eventList_->insertWidget(static_cast<int>(index), line);
            events_.push_back(line);
        }
        setText(*events_[index], lines[index]);
    }
}

}  // namespace veltrano
