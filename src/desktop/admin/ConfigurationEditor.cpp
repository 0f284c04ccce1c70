/*
 * Edits a private copy of a central's configuration in four stacked sections and passes it to the
 * save callback only once it has validated. A control's action changes draft_, puts a refusal on
 * the footer line where the edit can be refused, and then lays out again the lists that depend on
 * the change. The lists index into channels_, a cached copy of the draft's channel names, so edits
 * that can add or drop a channel go through reread() before anything is counted. All sections and
 * the footer are built before the first layout, because the layout and counter steps write to
 * widgets the builders create.
 */
#include "admin/ConfigurationEditor.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "admin/AdminWidgets.h"
#include "admin/EditorGrid.h"
#include "admin/EditorLooks.h"
#include "protocol/TextRules.h"
#include "style/Palette.h"
#include "style/SoftButtonStyle.h"

namespace veltrano {

namespace {

// Margin on all four sides: of the 940 by 680 sheet, 892 by 632 is left for the rows.
constexpr int editorPadding = 24;
constexpr int editorSpacing = 16;

std::string describe(const std::exception& failure) { return failure.what(); }

}  // namespace

// Members are initialised in the order the class declares them, so draft_ must stay declared ahead
// of selectedUser_ and channels_, which read it. `initial` is moved from by then and must not be
// used. The first account starts out selected, or an empty name when there is none.
ConfigurationEditor::ConfigurationEditor(CentralConfiguration initial, OnSave onSave, QWidget* parent)
    : QWidget(parent), draft_(std::move(initial)),
      selectedUser_(draft_.accounts.empty() ? std::string() : draft_.accounts.front().id), onSave_(std::move(onSave)),
      channels_(draft_.allGroups()), looks_(std::make_unique<Looks>()) {
    setObjectName("configurationEditor");
    setFixedSize(frameSize);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(editorPadding, editorPadding, editorPadding, editorPadding);
    column->setSpacing(editorSpacing);
    column->addWidget(buildHeader());
    column->addWidget(buildNameRow());
    column->addWidget(buildSectionSwitch());
    sections_ = new QStackedWidget(this);
    // The order of the pages is the section number: it has to match sectionTitles, the buttons'
    // tags and the cases in find().
    sections_->addWidget(buildChannels());
    sections_->addWidget(buildGroups());
    sections_->addWidget(buildUsers());
    sections_->addWidget(buildDirect());
    column->addWidget(sections_, 1);
    column->addWidget(buildFooter());
    showChannels();
    showGroups();
    showUsers();
    showDirect();
    // Needs the footer's save button and the sections' counters, so it cannot run before they are
    // built.
    changed();
    setSection(0);
    setWindowTitle(QString::fromUtf8(title));
    // In a dialog every button would take Return for itself, or for the dialog as its default, and
    // "Cancelar" is the first: Return would drop every edit. No button of the sheet is a default.
    for (auto* button : findChildren<QPushButton*>()) button->setAutoDefault(false);
}

// Return does what the focused field's own action is, and Escape closes only what is open over a
// list; neither ever goes on to the dialog that holds the sheet, which would close it with the
// edits. Only "Cancelar" drops them.
void ConfigurationEditor::keyPressEvent(QKeyEvent* event) {
    // A key arrives here when the focused child has not taken it. Accepting it ends its way up
    // through the parents.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape: event->accept(); return;
    default: QWidget::keyPressEvent(event);
    }
}

QWidget* ConfigurationEditor::buildHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(textLabel(QStringLiteral("Canais, grupos e usuários"), TextStyle::title2, header, Weight::bold));
    auto* subtitle = helpLabel(QStringLiteral("Defina nomes e permissões antes de iniciar a central."), TextStyle::body, header);
    subtitle->setWordWrap(false);
    titles->addWidget(subtitle);
    row->addLayout(titles);
    row->addStretch();
    cancel_ = new QPushButton(QStringLiteral("Cancelar"), header);
    cancel_->setObjectName("cancelEditor");
    // `dismiss` is read at the click, so it can be assigned after construction.
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (dismiss) dismiss();
    });
    row->addWidget(cancel_, 0, Qt::AlignTop);
    return header;
}

QWidget* ConfigurationEditor::buildNameRow() {
    auto* holder = new QWidget(this);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    name_ = roundedField(QStringLiteral("Nome da central"), holder);
    name_->setObjectName("centralName");
    name_->setText(qt(draft_.name.value_or("")));
    // textEdited reports typing only, so the trimmed name that save() writes back does not come
    // round again. The text is stored untrimmed here, leaving spaces alone while someone is still
    // typing.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        draft_.name = text.toStdString();
        changed();
    });
    row->addWidget(name_, 1);
    port_ = helpLabel(QStringLiteral("Porta %1").arg(unsigned(draft_.port)), TextStyle::caption, holder);
    port_->setWordWrap(false);
    row->addWidget(port_);
    return holder;
}

QWidget* ConfigurationEditor::buildSectionSwitch() {
    auto* holder = new QWidget(this);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // Buttons are appended in tag order, and setSection relies on a button's index being its tag.
    for (int tag = 0; tag < 4; ++tag) {
        auto* button = new QPushButton(QString::fromUtf8(sectionTitles[tag]), holder);
        button->setObjectName(QStringLiteral("section%1").arg(tag));
        connect(button, &QPushButton::clicked, this, [this, tag] { setSection(tag); });
        sectionButtons_.push_back(button);
        row->addWidget(button, 1);
    }
    return holder;
}

QWidget* ConfigurationEditor::buildFooter() {
    auto* holder = new QWidget(this);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    errorLine_ = textLabel(QString(), TextStyle::caption, holder);
    errorLine_->setObjectName("editorError");
    errorLine_->setWordWrap(true);
    setColor(*errorLine_, colors::red());
    row->addWidget(errorLine_, 1);
    save_ = new QPushButton(QStringLiteral("Salvar central…"), holder);
    save_->setObjectName("saveCentral");
    SoftButtonStyle::setKind(*save_, "prominent");
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    row->addWidget(save_);
    return holder;
}

// A number outside 0 to 2 shows the fourth page, while section_ keeps the number as given: 7 is
// remembered as 7 and shows page 3.
void ConfigurationEditor::setSection(int section) {
    section_ = section;
    const int shown = section >= 0 && section <= 2 ? section : 3;
    for (int tag = 0; tag < int(sectionButtons_.size()); ++tag)
        SoftButtonStyle::setKind(*sectionButtons_[std::size_t(tag)], tag == shown ? "selected" : "");
    for (auto* button : sectionButtons_) button->update();
    sections_->setCurrentIndex(shown);
    // Display names typed in the users section label the direct-talk switches, and give their
    // columns their widths.
    if (shown == 3) showDirect();
}

void ConfigurationEditor::setSelectedUser(const std::string& user) {
    selectedUser_ = user;
    showDirect();
}

// Trims the name, validates, and only then calls onSave_. A failed validation leaves the draft and
// the sheet as they are, so the user can correct the entry and try again.
void ConfigurationEditor::save() {
    // A name that was never set stays unset instead of turning into an empty one.
    if (draft_.name) draft_.name = trimmed(*draft_.name);
    showText(*name_, qt(draft_.name.value_or("")));
    try {
        // Reports a problem by throwing; the exception's message becomes the footer's sentence.
        draft_.validate();
    } catch (const std::exception& failure) {
        showError(describe(failure));
        changed();
        return;
    }
    showError({});
    changed();
    // Comes last, after the old error is gone and the counters are current, so the sheet is
    // consistent whatever the callback does with it.
    if (onSave_) onSave_(draft_);
}

// Saving needs at least one account and a name that is not blank: three spaces trim to nothing and
// keep the button disabled. This is only a first gate, as save() still validates everything. The
// 128 and 64 are just printed here.
void ConfigurationEditor::changed() {
    const bool named = !trimmed(draft_.name.value_or("")).empty();
    save_->setEnabled(!draft_.accounts.empty() && named);
    channelCount_->setText(QStringLiteral("%1/128").arg(qlonglong(channels_.size())));
    setCount_->setText(QStringLiteral("%1/64").arg(qlonglong(setCount())));
    addSet_->setEnabled(!channels_.empty());
}

// Does nothing when the channel list is unchanged, so a caller that altered something else must
// lay out the affected lists itself.
void ConfigurationEditor::reread() {
    auto channels = draft_.allGroups();
    if (channels == channels_) return;
    // Has to be replaced before the lists are laid out, since they work from it.
    channels_ = std::move(channels);
    showChannels();
    showGroups();
    showUsers();
}

void ConfigurationEditor::showError(std::string text) {
    error_ = std::move(text);
    errorLine_->setText(qt(error_));
}

void ConfigurationEditor::judge(ConfigurationEdit::Refusal refusal) {
    showError(refusal ? std::string(*refusal) : std::string());
}

// The point is relative to the grid's viewport after scrolling, so it holds until the list scrolls
// or is laid out again.
std::optional<ConfigurationEditor::Spot> ConfigurationEditor::control(const QString& name) {
    const auto found = find(name);
    if (!found) return std::nullopt;
    const auto& [grid, place] = *found;
    return Spot{grid->viewport(), grid->reveal(place).center()};
}

// Splits the name at its first colon: "talk:ana:Palco" gives kind "talk" and rest "ana:Palco".
// Only the page on show is searched, so a control of another section gives none.
std::optional<std::pair<EditorGrid*, QRect>> ConfigurationEditor::find(const QString& name) const {
    // Control rectangles are relative to their line; adding the line's corner turns them into
    // places in the grid's content.
    const auto in = [](EditorGrid* grid, int line, const QRect& place) {
        return std::optional(std::pair(grid, place.translated(grid->line(line).topLeft())));
    };
    const QString kind = name.section(':', 0, 0);
    const QString rest = name.section(':', 1);
    switch (sections_->currentIndex()) {
    case 0:
        for (std::size_t index = 0; index < channels_.size(); ++index) {
            if (qt(channels_[index]) != rest) continue;
            const int line = int(index) + 1;
            const QRect area = channelsGrid_->line(line);
            if (kind == "removeChannel") return in(channelsGrid_, line, channelRemove(area.size()));
            // The field is laid out in the line less 4 pixels at top and bottom, then moved down
            // by 4 to be relative to the line again. A 40 pixel line would give it a height of 32
            // to work with.
            if (kind == "abbreviation")
                return in(channelsGrid_, line, channelField(area.adjusted(0, 4, 0, -4).size()).translated(0, 4));
        }
        return std::nullopt;
    case 1: {
        // Text that is not a number reads as 0. The check below keeps an index past the last group
        // from reaching the grid.
        const std::size_t index = rest.section(':', 0, 0).toULongLong();
        if (index >= setCount()) return std::nullopt;
        // "slot:0:5" means group 0 and becomes "slot:5" for groupRect; for other kinds the kind
        // itself is the control's name.
        const QString control = kind == "slot" ? QStringLiteral("slot:") + rest.section(':', 1) : kind;
        return in(groupsGrid_, int(index) + 1, groupRect(int(index) + 1, control));
    }
    case 2: {
        // The order matters: the four switches sit at positions 3 to 6, and `which - 3` below
        // turns that into the switch's index, so "ENABLE" is 0 and "Trava ajustes" is 3. A row
        // added ahead of them would shift it.
        const std::pair<const char*, UserControl::Kind> kinds[] = {
            {"copyUser", UserControl::copy}, {"removeUser", UserControl::remove}, {"displayName", UserControl::field},
            {"ENABLE", UserControl::toggle}, {"ADM", UserControl::toggle}, {"Trava canais", UserControl::toggle},
            {"Trava ajustes", UserControl::toggle}, {"talk", UserControl::talk}, {"listen", UserControl::listen}};
        for (int which = 0; which < int(std::size(kinds)); ++which) {
            if (kind != QString::fromUtf8(kinds[which].first)) continue;
            const auto kindOf = kinds[which].second;
            for (std::size_t index = 0; index < draft_.accounts.size(); ++index) {
                const QString id = qt(draft_.accounts[index].id);
                const int line = int(index) + 1;
                if (kindOf == UserControl::talk || kindOf == UserControl::listen) {
                    for (std::size_t channel = 0; channel < channels_.size(); ++channel) {
                        // Joins user and channel and compares the whole, instead of splitting
                        // `rest`, so a colon inside either name does no harm.
                        if (rest == id + ":" + qt(channels_[channel]))
                            return in(usersGrid_, line, userRect(line, {kindOf, int(channel)}));
                    }
                } else if (rest == id) {
                    return in(usersGrid_, line, userRect(line, {kindOf, kindOf == UserControl::toggle ? which - 3 : 0}));
                }
            }
        }
        return std::nullopt;
    }
    default:
        for (std::size_t position = 0; position < targets_.size(); ++position) {
            if (kind == "target" && qt(draft_.accounts[targets_[position]].id) == rest)
                return in(directGrid_, int(position / targetColumns_.size()), targetRect(position));
        }
        return std::nullopt;
    }
}

void ConfigurationEditor::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), colors::panel());
}

// ---- What the controls do: one edit of the working copy each, then the redraw ----

void ConfigurationEditor::addGroup() {
    const auto refusal = ConfigurationEdit::addGroup(draft_, groupName_->text().toStdString());
    judge(refusal);
    // A refused name stays in the field to be corrected.
    if (refusal) return;
    groupName_->clear();
    // Must come before changed(), which counts channels_.
    reread();
    changed();
}

// The set of channels stays the same, so neither reread() nor the counters are needed.
void ConfigurationEditor::setAbbreviation(const std::string& channel, const QString& typed) {
    ConfigurationEdit::setAbbreviation(draft_, channel, typed.toStdString());
    usersGrid_->redraw();  // its heading shows the abbreviations
}

void ConfigurationEditor::removeGroup(const std::string& channel) {
    ConfigurationEdit::removeGroup(draft_, channel);
    // Replaces channels_, so `channel` must not be used from here on: a caller may have passed one
    // of its elements.
    reread();
    showGroups();  // its slots that held the channel are empty now
    changed();
}

void ConfigurationEditor::addSet() {
    const auto refusal = ConfigurationEdit::addSet(draft_, setName_->text().toStdString());
    judge(refusal);
    if (refusal) return;
    setName_->clear();
    showGroups();
    showChannels();  // "Usado em" names the groups
    changed();
}

// The number of groups is unchanged, so their grid is only repainted, not laid out again, and the
// counters are left alone.
void ConfigurationEditor::setSlot(std::size_t set, std::size_t slot, const std::string& channel) {
    ConfigurationEdit::setSlot(draft_, set, slot, channel);
    groupsGrid_->redraw();
    showChannels();
}

// Only the order changes, so the counters and buttons need no update.
void ConfigurationEditor::moveSet(std::size_t index, int offset) {
    ConfigurationEdit::moveSet(draft_, index, offset);
    showGroups();
    showChannels();
}

void ConfigurationEditor::removeSet(std::size_t index) {
    ConfigurationEdit::removeSet(draft_, index);
    showGroups();
    showChannels();
    changed();
}

void ConfigurationEditor::addUser() {
    // Trimmed here because the same text also becomes the selection: typing " ana " has to add and
    // select "ana".
    const std::string name = trimmed(userName_->text().toStdString());
    const auto refusal = ConfigurationEdit::addUser(draft_, name);
    judge(refusal);
    if (refusal) return;
    // Set before showDirect(), so the direct-talk section is laid out for the new account.
    selectedUser_ = name;
    userName_->clear();
    showUsers();
    showDirect();
    changed();
}

// The selection stays on the account it was on; the copy is not selected.
void ConfigurationEditor::copyUser(const std::string& name) {
    const auto refusal = ConfigurationEdit::copyUser(draft_, name);
    judge(refusal);
    if (refusal) return;
    showUsers();
    showDirect();
    changed();
}

void ConfigurationEditor::removeUser(const std::string& name) {
    ConfigurationEdit::removeUser(draft_, name, selectedUser_);
    reread();  // a channel only the account held a right on goes with it
    // Needed even after reread(), which returns early when the removal took no channel with it.
    showUsers();
    showDirect();
    changed();
}

// Works on a copy and writes it back under the same name, so an `edit` that throws leaves the
// draft untouched. Nothing is redrawn here; that is up to the caller.
void ConfigurationEditor::changeAccount(const std::string& name, const std::function<void(Account&)>& edit) {
    Account account = ConfigurationEdit::account(draft_, name);
    edit(account);
    ConfigurationEdit::setAccount(draft_, name, account);
}

// The direct-talk labels are not refreshed on each keystroke; setSection lays them out again when
// that section is opened.
void ConfigurationEditor::setDisplayName(const std::string& name, const QString& typed) {
    changeAccount(name, [&](Account& account) { ConfigurationEdit::setDisplayName(account, typed.toStdString()); });
}

}  // namespace veltrano
