/*
 * Builds the whole panel once in the constructor, then keeps it current by copying the model's
 * state into the widgets in refresh. User actions go the other way: clicks, picks and typing call
 * the model, and the result comes back when the ModelWatch runs refresh again. Two flags live
 * between calls: configurationChanged_ lets refresh skip rebuilding what depends on the
 * configuration, and followEvents_ remembers whether the event list sits at its newest line. The
 * three build methods must have run before the first refresh, because it uses the pointers they
 * fill.
 */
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

#include "app/ModelWatch.h"
#include "app/VeltranoModel.h"
#include "style/ElidedLabel.h"
#include "style/Palette.h"
#include "style/SoftButtonStyle.h"
#include "style/SoftStyle.h"
#include "style/TextStyle.h"
#include "ui/CentralRights.h"
#include "ui/PickerOptions.h"
#include "ui/ViewText.h"

namespace veltrano {

namespace {

constexpr int centralPadding = 24;
constexpr int centralSpacing = 20;
constexpr int emptyMinimumHeight = 180;
constexpr int tableMinimumHeight = 180;
constexpr int eventsHeight = 100;
// Covers the "Usuário" caption and the combo box together, not the combo box alone.
constexpr int userPickerWidth = 220;
constexpr int centralPortWidth = 65;

QLabel* label(const QString& text, const QFont& font, QWidget* parent, QColor color = colors::primaryText()) {
    auto* made = new QLabel(text, parent);
    made->setFont(font);
    setTextColor(*made, color);
    return made;
}

// A borderless scroll area that lets the panel show through. Both the viewport's fill and the
// area's own background have to go, or one of them would still cover the rounded panel. The style
// sheet names QScrollArea, so the background rule does not reach the labels inside. It starts out
// resizing its content to the viewport; the rights table turns that off again.
QScrollArea* scrollArea(const char* name, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(name);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    return scroll;
}

}  // namespace

// The model is kept by reference and used by the signal handlers and refresh, so it has to outlive
// the panel.
CentralPanel::CentralPanel(VeltranoModel& model, QWidget* parent)
    : RoundedPanel(colors::panel(), 18, parent), model_(model) {
    setObjectName("centralPanel");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(centralPadding, centralPadding, centralPadding, centralPadding);
    column->setSpacing(centralSpacing);
    column->addWidget(buildCommands());

    // Shares the column with configured_. Refresh shows exactly one of the two, and since a hidden
    // widget takes no room in a layout, they seem to occupy the same place.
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

    // Only raises the flag; the widgets are filled later, in refresh. It is connected before the
    // watch is made because Qt calls slots in the order of connection: should the same signal also
    // lead to a refresh, the flag is already up by then.
    connect(&model_, &VeltranoModel::configurationChanged, this, [this] { configurationChanged_ = true; });
    new ModelWatch(model_, [this] { refresh(); }, this);
    // Runs last, when the widgets it writes to exist. configurationChanged_ starts as true, so a
    // configuration the model already holds is shown at once, without waiting for a signal.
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
    // Made without a caption: refresh gives it "Iniciar central" or "Parar central" depending on
    // whether the central runs.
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

// Makes the part shown only with a configuration. The name, the summary, the user list and the
// table stay empty here and are filled by refresh, so nothing in this method reads the
// configuration.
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
    // Listens to clicked, not toggled: refresh calls setChecked, which emits toggled but not
    // clicked, so showing the model's value never writes it back to the model.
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
    // Keeps the combo's preferred width independent of its items. With a policy that follows the
    // content, one long account name would ask for more than the picker's fixed width leaves
    // beside the caption.
    user_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    pickerRow->addWidget(user_, 1);
    invitation->addWidget(picker);
    // activated fires when the operator picks an entry, not when refresh selects one. The handler
    // takes the item's data, which holds the account's id, because the visible text went through
    // showable and may differ from it.
    connect(user_, &QComboBox::activated, this,
            [this](int index) { model_.setInvitationUser(user_->itemData(index).toString().toStdString()); });
    host_ = new QLineEdit(configured_);
    host_->setObjectName("invitationHost");
    applyRoundedField(*host_);
    // textEdited is emitted for typing but not for text set from code, so refresh can write this
    // field, and the port below, without the value going round to the model again.
    connect(host_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setInvitationHost(text.toStdString()); });
    invitation->addWidget(host_, 1);
    port_ = new QLineEdit(configured_);
    port_->setObjectName("invitationPort");
    port_->setPlaceholderText(QStringLiteral("Porta"));
    port_->setAccessibleName(port_->placeholderText());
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
    // Top-leading in the area, at its own size: the rows are painted as they come into view.
    table->setWidgetResizable(false);
    // Matters when the table is smaller than the area: it then stays in the top left corner.
    table->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Made without a parent: setWidget hands it to the scroll area, which deletes it. That call
    // also switches the widget's automatic background fill on, so the fill is switched off
    // afterwards, not before.
    rights_ = new CentralRights;
    table->setWidget(rights_);
    rights_->setAutoFillBackground(false);
    column->addWidget(table);
    return configured_;
}

QWidget* CentralPanel::buildEvents() {
    auto* scroll = scrollArea("centralEvents", this);
    eventsScroll_ = scroll;
    scroll->setFixedHeight(eventsHeight);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* lines = new QWidget(scroll);
    lines->setAutoFillBackground(false);
    eventList_ = new QVBoxLayout(lines);
    eventList_->setContentsMargins(0, 0, 0, 0);
    eventList_->setSpacing(5);
    // This stretch stays the last item. Event lines are inserted ahead of it, so a few lines
    // gather at the top of the list instead of spreading over its height.
    eventList_->addStretch();
    // The layout is already on the widget at this point, as QScrollArea requires for the content
    // to be shown. The background fill is switched off once more below because setWidget turns it
    // on.
    scroll->setWidget(lines);
    lines->setAutoFillBackground(false);
    // The newest events are at the bottom: the list opens there and stays there as they come,
    // unless the operator has scrolled up to read older ones; back at the bottom, it follows again.
    QScrollBar* bar = scroll->verticalScrollBar();
    // Works out from each move of the bar whether the view is at the end. With a maximum of 200, a
    // value of 200 means follow and 150 means stay.
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) { followEvents_ = value >= bar->maximum(); });
    // When lines are added the range grows but the value stays, so followEvents_ still tells where
    // the view was before. Say the view is at 200 of 200 and the maximum becomes 220: the flag is
    // true and the bar moves to 220. From 150 it would not move.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (followEvents_) bar->setValue(maximum);
    });
    return scroll;
}

// Creating and loading replace the configuration, so they need a stopped central; editing and
// toggling need a configuration but also work while it runs. Busy disables all four. Configured,
// running and not busy gives false, false, true, true.
CentralPanel::Commands CentralPanel::commands(bool configured, bool running, bool busy) {
    return {!running && !busy, !running && !busy, configured && !busy, configured && !busy};
}

std::string CentralPanel::summary(const CentralConfiguration& configuration) {
    // channelSets is optional: a configuration without it counts as having 0 groups.
    const std::size_t sets = configuration.channelSets ? configuration.channelSets->size() : 0;
    return std::to_string(configuration.accounts.size()) + " usuários · " + std::to_string(configuration.allGroups().size()) +
           " canais · " + std::to_string(sets) + " grupos · Porta " + std::to_string(configuration.port);
}

bool CentralPanel::exportEnabled(bool remoteInvitations, const std::string& invitationHost) {
    return remoteInvitations || !invitationHost.empty();
}

// Brings the widgets in line with the model. It may run at any time and any number of times, since
// it reads the model afresh and calls none of the setters the handlers use.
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
        const bool remote = model_.remoteInvitations();
        remote_->setChecked(remote);
        // Only the clicking depends on the internet side running; the check mark keeps showing the
        // model's value even while the box is disabled.
        remote_->setEnabled(model_.internetRunning());
        // What the configuration shows is read again only when it changed: with hundreds of
        // accounts on a hundred channels that is the panel's one costly part, and the panel is
        // redrawn on every change of the model (each event, each status).
        if (configurationChanged_) {
            // "Central" stands in for a name that is absent. A name that is present but empty is
            // shown as it is.
            setText(*title_, configuration->name.value_or("Central"));
            setText(*summary_, summary(*configuration));
            std::vector<PickerOption> users;
            // Each option pairs the text to show with the raw id, which is what the picker's
            // handler passes to the model.
            for (const auto& account : configuration->accounts) users.push_back({showable(account.id), qt(account.id)});
            setOptions(*user_, users);
            rights_->setConfiguration(*configuration);
            // The scroll area does not resize this widget, so it has to take its new size itself.
            // This comes after setConfiguration because the size hint is computed from the
            // accounts and channels just stored.
            rights_->adjustSize();
        }
        // Outside the block above because the chosen user can change while the configuration stays
        // the same, and after it because the options must be in the list before one can be
        // selected.
        select(*user_, qt(model_.invitationUser()));

        setText(*host_, model_.invitationHost());
        const QString placeholder = QString::fromUtf8(remote ? remoteHostPlaceholder : localHostPlaceholder);
        // The field has no caption, so its placeholder also serves as its accessible name. Both
        // are touched only when the mode has switched between a typed address and the relay.
        if (host_->placeholderText() != placeholder) {
            host_->setPlaceholderText(placeholder);
            host_->setAccessibleName(placeholder);
        }
        setText(*port_, model_.invitationPort());
        // With remote invitations on, address and port are locked but still show what the model
        // holds.
        host_->setEnabled(!remote);
        port_->setEnabled(!remote);
        export_->setEnabled(exportEnabled(remote, model_.invitationHost()));
    }
    // Cleared even when there is no configuration to show. One that arrives later is therefore
    // displayed only if the model emits configurationChanged for it.
    configurationChanged_ = false;

    setText(*status_, model_.centralStatus());
    refreshEvents();
}

// Reuses the labels by position instead of rebuilding the list: surplus ones go, missing ones are
// added, and each then gets the text at its index. With 5 labels and 3 events the last two labels
// are dropped; with 3 labels and 5 events two are made. A label is thus not tied to one event:
// when old events fall away, the texts move up through the same labels.
void CentralPanel::refreshEvents() {
    const auto& lines = model_.events();
    while (events_.size() > lines.size()) {
        QLabel* gone = events_.back();
        events_.pop_back();
        eventList_->removeWidget(gone);
        // removeWidget only takes the label out of the layout; it remains a child of the list
        // until this deletes it, once control is back in the event loop.
        gone->deleteLater();
    }
    QWidget* content = eventList_->parentWidget();
    for (std::size_t index = 0; index < lines.size(); ++index) {
        // Equality is enough: the loop above left no more labels than events, and each label made
        // here is stored before the index moves on.
        if (index == events_.size()) {
            auto* line = label(QString(), textFont(TextStyle::caption), content, colors::secondaryText());
            line->setObjectName("eventLine");
            line->setWordWrap(true);
            // The list has no horizontal scroll bar, so a line must wrap to the width it is given
            // rather than ask for the width of its text.
            line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            eventList_->insertWidget(static_cast<int>(index), line);
            events_.push_back(line);
        }
        setText(*events_[index], lines[index]);
    }
}

}  // namespace veltrano
