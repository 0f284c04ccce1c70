/*
 * Shows the tally page: the mixer connection, the state of each input, and which input each user
 * follows. Kind, address and port are edited in kind_, address_ and port_ and reach the model only
 * through apply(), while a change in a user's row goes to the model at once. load() copies the
 * stored settings into those members, on construction and when the page is shown; refresh(),
 * handed to the model watch, redraws without reading them again, so typing in progress survives.
 * User rows are reused widgets: makeUser() builds one, bindUser() fills it, and rows_ records whom
 * it shows.
 */
#include "admin/TallyView.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "admin/AdminPage.h"
#include "admin/VisibleRows.h"
#include "app/AccountEdits.h"
#include "app/ModelWatch.h"
#include "app/VeltranoModel.h"
#include "style/ElidedLabel.h"
#include "style/Palette.h"
#include "style/SoftButtonStyle.h"
#include "style/StatusDot.h"
#include "style/TextStyle.h"

namespace veltrano {

using admin::setShown;
using admin::setText;

namespace {

constexpr int defaultPadding = 16;
constexpr int tallyKindWidth = 260;
constexpr int addressWidth = 180;
constexpr int tallyPortWidth = 70;
constexpr int inputWidth = 200;
constexpr int talentWidth = 110;
constexpr int chipWidth = 30;
constexpr int chipHeight = 26;
constexpr qreal chipCorner = 5;
constexpr int listMinimum = 160;
constexpr int listMaximum = 320;

// One mixer input: its number on a rounded plate of its state's colour.
class TallyChip : public QWidget {
public:
    // Number and state are fixed for the chip's life; refreshChips() builds new chips when any
    // state changes.
    TallyChip(int input, TallyState state, QWidget* parent) : QWidget(parent), input_(input), state_(state) {
        setFixedSize(chipWidth, chipHeight);
        setObjectName(QStringLiteral("tallyChip%1").arg(input));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(TallyView::chipColor(state_));
        painter.drawRoundedRect(QRectF(rect()), chipCorner, chipCorner);
        painter.setPen(colors::primaryText());
        painter.setFont(monospacedFont(TextStyle::caption, Weight::bold));
        painter.drawText(rect(), Qt::AlignCenter, QString::number(input_));
    }

private:
    int input_;
    TallyState state_;
};

// The frame's and the viewport's backgrounds are separate and both are turned off. The content's
// is left to the caller, after setWidget(), which turns it on.
QScrollArea* bareScroll(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

admin::Options kindOptions() {
    // The empty string is the data of the "off" entry, matching what refreshFields() selects when
    // kind_ is empty.
    admin::Options kinds{{QStringLiteral("Desligado"), QString()}};
    for (const auto each : TallySettings::allKinds) kinds.emplace_back(QString::fromUtf8(title(each)), QString::fromUtf8(toString(each)));
    return kinds;
}

admin::Options inputOptions() {
    // 0 marks "no input" in the list, so real inputs count from 1; bindUser() selects 0 for an
    // account without one.
    admin::Options inputs{{QStringLiteral("N/A"), 0}};
    for (int input = 1; input <= TallyView::highestInput; ++input) inputs.emplace_back(QStringLiteral("Entrada %1").arg(input), input);
    return inputs;
}

QLabel* headerText(const QString& content, QWidget* parent) {
    auto* label = new QLabel(content, parent);
    label->setFont(textFont(TextStyle::caption, Weight::bold));
    admin::setTextColor(*label, colors::secondaryText());
    return label;
}

}  // namespace

std::optional<std::uint16_t> TallyView::portFrom(const std::string& text) {
    std::size_t start = !text.empty() && (text.front() == '+' || text.front() == '-') ? 1 : 0;
    // Refuses an empty text and a lone sign alike. From here on the text has at least one
    // character, which the later front() relies on.
    if (start == text.size()) return std::nullopt;
    unsigned long value = 0;
    for (std::size_t index = start; index < text.size(); ++index) {
        const char digit = text[index];
        if (digit < '0' || digit > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(digit - '0');
        // Checked after each digit, so the value never exceeds 65535 * 10 + 9 however long the
        // text is, and cannot overflow. Leading zeros are harmless: "0080" is 80.
        if (value > 65535) return std::nullopt;
    }
    // "-0" and "+0" are 0 too; a negative number is not a port.
    if (value == 0 || text.front() == '-') return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<TallySettings> TallyView::settingsFrom(std::optional<TallySettings::Kind> kind, const std::string& address,
                                                     const std::string& port) {
    // No kind means the tally is off, whatever the other two fields hold.
    if (!kind) return std::nullopt;
    TallySettings settings;
    settings.kind = *kind;
    // Blanks and tabs only: a line break typed into the field is the model's to refuse.
    const auto first = address.find_first_not_of(" \t");
    // A blank address is handled apart because substr() throws when it starts at npos. For " ab\t"
    // the first kept character is at 1 and the last at 2, so the length is 2 - 1 + 1 = 2.
    settings.address = first == std::string::npos ? std::string() : address.substr(first, address.find_last_not_of(" \t") - first + 1);
    // A port that cannot be read becomes an absent one; it does not make the whole settings fail.
    settings.port = portFrom(port);
    return settings;
}

QColor TallyView::color(const Account& account, const std::map<int, TallyState>& states) {
    // A user without an input gets an invisible dot, as opposed to the grey of an input that is
    // off.
    if (!account.tallyInput) return Qt::transparent;
    const auto found = states.find(*account.tallyInput);
    // An input the mixer has not reported counts as off.
    const TallyState state = found == states.end() ? TallyState::off : found->second;
    switch (state) {
    case TallyState::program: return colors::red();
    case TallyState::preview: return colors::green();
    case TallyState::off: break;
    }
    return colors::withOpacity(colors::gray(), 0.4);
}

// Same colours as color(), but a fainter grey for off: 0.25 here against 0.4 there. The two are
// set independently.
QColor TallyView::chipColor(TallyState state) {
    switch (state) {
    case TallyState::program: return colors::red();
    case TallyState::preview: return colors::green();
    case TallyState::off: break;
    }
    return colors::withOpacity(colors::gray(), 0.25);
}

std::string TallyView::note(std::optional<TallySettings::Kind> kind, const std::string& port) {
    // An empty optional equals no kind, so "off" falls through to the empty text at the end, which
    // makes refreshFields() hide the note.
    if (kind == TallySettings::Kind::tsl) {
        return "Configure o mixer para enviar TSL 3.1 por TCP para o IP deste computador, porta " +
               (port.empty() ? std::string("20110") : port) + ".";
    }
    if (kind == TallySettings::Kind::atem) {
        return "O ATEM não precisa de interface GPI/Tally: a central conversa direto com o mixer pela rede.";
    }
    return {};
}

TallyView::TallyView(VeltranoModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("TallyView");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(defaultPadding, defaultPadding, defaultPadding, defaultPadding);
    column->setSpacing(18);
    column->setAlignment(Qt::AlignTop);
    column->addWidget(admin::title(QStringLiteral("Tally · luz de no ar"), TextStyle::title, this));
    column->addWidget(admin::text(QStringLiteral("A tela do participante fica VERMELHA quando a câmera dele está no ar e VERDE em "
                                                 "preview. No celular, \"Talent\" acende o flash traseiro para o apresentador."),
                                  TextStyle::callout, true, this));

    auto* mixer = new QGroupBox(QStringLiteral("Mixer"), this);
    mixer->setObjectName("mixerBox");
    auto* inside = new QVBoxLayout(mixer);
    inside->setContentsMargins(8, 8, 8, 8);
    inside->setSpacing(12);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(10);
    const auto kind = admin::labelledPicker(QStringLiteral("Tipo"), tallyKindWidth, mixer);
    kindPicker_ = kind.picker;
    kindPicker_->setObjectName("tallyKind");
    admin::setOptions(*kindPicker_, kindOptions(), QString());
    // activated comes only from a choice by the user, so selecting an entry from refreshFields()
    // does not lead back here.
    connect(kindPicker_, &QComboBox::activated, this, [this](int index) {
        kind_ = tallyKindFromString(kindPicker_->itemData(index).toString().toStdString());
        refreshFields();
    });
    controls->addWidget(kind.row);
    addressField_ = admin::field(QString(), mixer);
    addressField_->setObjectName("tallyAddress");
    addressField_->setFixedWidth(addressWidth);
    // textEdited, unlike textChanged, is not sent when the program sets the text, so refreshing
    // the field does not write back into address_.
    connect(addressField_, &QLineEdit::textEdited, this, [this](const QString& text) { address_ = text.toStdString(); });
    controls->addWidget(addressField_);
    portField_ = admin::field(QString(), mixer);
    portField_->setObjectName("tallyPort");
    portField_->setFixedWidth(tallyPortWidth);
    // Unlike the address, the port also appears in the note, so each keystroke refreshes the
    // fields.
    connect(portField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        port_ = text.toStdString();
        refreshFields();
    });
    controls->addWidget(portField_);
    apply_ = new QPushButton(QStringLiteral("Aplicar"), mixer);
    apply_->setObjectName("applyTally");
    SoftButtonStyle::setKind(*apply_, "prominent");
    connect(apply_, &QPushButton::clicked, this, [this] { apply(); });
    controls->addWidget(apply_);
    controls->addStretch();
    inside->addLayout(controls);
    note_ = admin::help(QString(), mixer);
    note_->setObjectName("tallyNote");
    inside->addWidget(note_);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    statusDot_ = new StatusDot(8, mixer);
    statusRow->addWidget(statusDot_);
    status_ = admin::text(QString(), TextStyle::callout, false, mixer);
    status_->setObjectName("tallyStatus");
    statusRow->addWidget(status_, 1);
    inside->addLayout(statusRow);

    chipArea_ = bareScroll(mixer);
    chipArea_->setObjectName("tallyChips");
    chipArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    chipArea_->setFixedHeight(chipHeight + 4);
    auto* chipHolder = new QWidget;
    chipRow_ = new QHBoxLayout(chipHolder);
    chipRow_->setContentsMargins(0, 0, 0, 0);
    chipRow_->setSpacing(6);
    // This stretch must stay the last item: refreshChips() inserts chips before it and clears the
    // row down to it.
    chipRow_->addStretch();
    chipArea_->setWidget(chipHolder);
    chipHolder->setAutoFillBackground(false);  // the scroll area fills what it is given; the box shows through
    inside->addWidget(chipArea_);
    column->addWidget(mixer);

    users_ = new QGroupBox(QStringLiteral("Usuários"), this);
    users_->setObjectName("usersBox");
    auto* usersColumn = new QVBoxLayout(users_);
    usersColumn->setContentsMargins(0, 0, 0, 0);
    // The list calls the first function for a new row and the second to fill a row for an index,
    // so one widget may serve several users in turn.
    userList_ = new VisibleRows([this](QWidget* parent) { return makeUser(parent); },
                                [this](QWidget* row, int index) { bindUser(row, index); }, {QMargins(8, 8, 8, 8), 6}, users_);
    userList_->setObjectName("tally-users");
    userList_->setFrameShape(QFrame::NoFrame);
    userList_->setAutoFillBackground(false);
    userList_->viewport()->setAutoFillBackground(false);
    userList_->widget()->setAutoFillBackground(false);  // the box shows through
    userList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->addWidget(headerText(QStringLiteral("Usuário"), header), 1);
    auto* inputHeader = headerText(QStringLiteral("Tally ID (entrada do mixer)"), header);
    // The header and the rows are separate layouts; their columns line up because both use
    // inputWidth and talentWidth and give the name the rest.
    inputHeader->setFixedWidth(inputWidth);
    inputHeader->setAlignment(Qt::AlignCenter);
    headerRow->addWidget(inputHeader);
    auto* talentHeader = headerText(QStringLiteral("Talent (flash)"), header);
    talentHeader->setFixedWidth(talentWidth);
    talentHeader->setAlignment(Qt::AlignCenter);
    headerRow->addWidget(talentHeader);
    userList_->setHeader(header);
    usersColumn->addWidget(userList_);
    column->addWidget(users_);

    noConfiguration_ = admin::text(QStringLiteral("Crie ou carregue uma central primeiro."), TextStyle::body, true, this);
    noConfiguration_->setObjectName("noConfiguration");
    column->addWidget(noConfiguration_);
    column->addStretch(1);

    // Comes last, as refresh() touches nearly every widget made above.
    watch_ = new ModelWatch(model_, [this] { refresh(); }, this);
    load();
}

void TallyView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, such as restoring a minimised window, and
    // keeps unapplied edits. Any other show starts afresh from the stored settings.
    if (!event->spontaneous()) load();
}

void TallyView::load() {
    const auto& configuration = model_.configuration();
    const std::optional<TallySettings> settings = configuration ? configuration->tally : std::nullopt;
    kind_ = settings ? std::optional(settings->kind) : std::nullopt;
    address_ = settings ? settings->address : std::string();
    // Without a stored port the field stays empty and its placeholder shows the kind's default.
    port_ = settings && settings->port ? std::to_string(*settings->port) : std::string();
    refresh();
}

// With no kind chosen this passes an empty optional. The typed texts stay in the fields as they
// are.
void TallyView::apply() { model_.setTally(settingsFrom(kind_, address_, port_)); }

void TallyView::refreshFields() {
    admin::setOptions(*kindPicker_, kindOptions(), kind_ ? QString::fromUtf8(toString(*kind_)) : QString());
    // Only these two kinds take an address. Being true also proves that kind_ holds a value, which
    // the placeholder below dereferences.
    const bool addressed = kind_ == TallySettings::Kind::atem || kind_ == TallySettings::Kind::vmix;
    setShown(*addressField_, addressed);
    if (addressed) addressField_->setPlaceholderText(QStringLiteral("IP do ") + QString::fromUtf8(title(*kind_)));
    // Done for a hidden field too: address_ outlives a change of kind, so switching back brings
    // the typed address up again.
    setText(*addressField_, address_);
    setShown(*portField_, kind_.has_value());
    if (kind_) portField_->setPlaceholderText(QString::number(defaultPort(*kind_)));
    setText(*portField_, port_);
    const std::string noteText = note(kind_, port_);
    setShown(*note_, !noteText.empty());
    setText(*note_, noteText);
}

void TallyView::refreshChips() {
    const auto& states = model_.tallyStates();
    statusDot_->setColor(states.empty() ? colors::gray() : colors::green());
    // The status is set before the early return below, since it can change while the input states
    // stay the same.
    setText(*status_, model_.tallyStatus());
    setShown(*chipArea_, !states.empty());
    // Rebuilding only on a difference avoids replacing every chip each time the model reports
    // something else.
    if (states == shownChips_) return;
    shownChips_ = states;
    while (chipRow_->count() > 1) {
        // takeAt() hands over the item, and an item does not own its widget, so both are deleted.
        QLayoutItem* item = chipRow_->takeAt(0);
        delete item->widget();
        delete item;
    }
    int at = 0;
    // The map is ordered by input, so the chips run in ascending order, each placed after the last
    // and before the stretch.
    for (const auto& [input, state] : states) chipRow_->insertWidget(at++, new TallyChip(input, state, chipArea_->widget()));
}

std::vector<TallyView::UserRow> TallyView::userRows() const {
    std::vector<UserRow> shown;
    // Covers only the rows currently shown; each entry is a copy whose pointers still lead to the
    // live widgets.
    for (const auto& [index, widget] : userList_->shownRows()) shown.push_back(rows_.at(widget));
    return shown;
}

QWidget* TallyView::makeUser(QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 3, 0, 3);
    line->setSpacing(8);
    // The id stays empty until bindUser() assigns one, so the first binding always counts as a
    // change of user.
    UserRow row{std::string(), new StatusDot(10, holder), new ElidedLabel(holder), new QComboBox(holder), new QCheckBox(holder)};
    line->addWidget(row.dot);
    line->addWidget(row.name, 1);
    row.input->setAccessibleName(QStringLiteral("Tally ID"));
    row.input->setFixedWidth(inputWidth);
    admin::setOptions(*row.input, inputOptions(), 0);
    // The row finds its user when used: scrolled, it may show another one by then.
    auto idOf = [this, holder] { return rows_.at(holder).id; };
    // The picker itself can be captured, as it belongs to this row for good; only the user behind
    // it varies.
    connect(row.input, &QComboBox::activated, this, [this, idOf, picker = row.input](int index) {
        model_.changeUser(idOf(), AccountEdit::tallyInput(picker->itemData(index).toInt()));
    });
    line->addWidget(row.input);
    auto* talentCell = new QWidget(holder);
    talentCell->setFixedWidth(talentWidth);
    auto* talentLine = new QHBoxLayout(talentCell);
    talentLine->setContentsMargins(0, 0, 0, 0);
    talentLine->addWidget(row.talent, 0, Qt::AlignCenter);
    row.talent->setAccessibleName(QStringLiteral("Talent"));
    // clicked is sent for the user's clicks but not for setChecked(), so binding a row does not
    // send its value back to the model.
    connect(row.talent, &QCheckBox::clicked, this, [this, idOf](bool on) { model_.changeUser(idOf(), AccountEdit::talentTally(on)); });
    line->addWidget(talentCell);
    // Must happen before the row is bound or used, because bindUser() and idOf look it up with
    // at(), which throws on an unknown widget.
    rows_[holder] = row;
    return holder;
}

void TallyView::bindUser(QWidget* widget, int index) {
    const auto& configuration = model_.configuration();
    // The list may still have a row for an account that is gone; such a row is left as it was.
    if (!configuration || index >= int(configuration->accounts.size())) return;
    const Account& account = configuration->accounts[std::size_t(index)];
    UserRow& row = rows_.at(widget);
    if (row.id != account.id) {
        // The row shows another user from now on (a file loaded, a user added or removed): a list
        // of inputs opened for the old one closes rather than set this one's.
        if (row.input->view()->isVisible()) row.input->hidePopup();
        row.id = account.id;
        widget->setObjectName(QString::fromStdString("tallyUser:" + account.id));
    }
    // Everything from here on runs at each binding, not just for a new user, which is how a
    // changed tally state reaches the dot.
    row.dot->setColor(color(account, model_.tallyStates()));
    setText(*row.name, account.shownName());
    admin::setOptions(*row.input, inputOptions(), account.tallyInput.value_or(0));
    const bool talent = account.talentTally.value_or(false);
    if (row.talent->isChecked() != talent) row.talent->setChecked(talent);
    // The flash follows an input's state, so the box can be used only once an input is chosen.
    admin::setEnabled(*row.talent, account.tallyInput.has_value());
}

void TallyView::refreshUsers() {
    const auto& configuration = model_.configuration();
    setShown(*users_, configuration.has_value());
    setShown(*noConfiguration_, !configuration.has_value());
    std::vector<std::string> ids;
    if (configuration)
        for (const Account& account : configuration->accounts) ids.push_back(account.id);
    // The same users in the same order need only new contents; the list keeps its shape and
    // height. A reordering counts as a difference too.
    if (ids == shownIds_) {
        userList_->rebind();
        return;
    }
    shownIds_ = std::move(ids);
    // Counts shownIds_, as `ids` has just been moved from. The shape is set before the natural
    // height is asked for below, which is then held between 160 and 320: rows needing 500 get 320
    // and scroll.
    userList_->setShape(int(shownIds_.size()), 0);
    // As tall as the rows, within the list's bounds; more rows scroll. The rows that fit are
    // placed again, since a page not shown yet hears of its new height only when it is shown.
    userList_->setFixedHeight(std::clamp(userList_->naturalHeight(), listMinimum, listMaximum));
    userList_->rebind();
}

void TallyView::refresh() {
    refreshFields();
    refreshChips();
    refreshUsers();
}

}  // namespace veltrano
