// The last two sections of the configuration editor: users with their rights, and direct talk,
// painted as the first two are (`EditorSections.cpp`).
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "admin/EditorGrid.h"
#include "admin/EditorLooks.h"
#include "protocol/TextRules.h"

namespace veltrano {

namespace edit = ConfigurationEdit;
// Built outside the unity batches (see the library's CMakeLists.txt), so these names stay here.
using namespace editor;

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

    usersGrid_ = new EditorGrid(true, 8, usersPadding, section);
    usersSection_->addWidget(usersGrid_->panel(), 1);
    // Made after the grid, whose viewport owns the prototypes, and before `showUsers` measures
    // with them.
    looks_->users = std::make_unique<Looks::Users>(usersGrid_->viewport());
    displayName_ = overlayField(usersGrid_->viewport(), shownFieldWidth, this, [this](const QString& typed) {
        // Writes for the account named by `displayNameOf_` and reads the result back. An account
        // without a displayed name gives an empty field, where the placeholder, its login name,
        // shows.
        setDisplayName(displayNameOf_, typed);
        return qt(edit::account(draft_, displayNameOf_).displayName.value_or(""));
    });
    usersGrid_->placeOver = [this] { placeDisplayName(); };
    usersGrid_->setLines({
        [this](QPainter& painter, int line, const QRect& area) { paintUser(painter, line, area); },
        [this](int line, QPoint at) { clickUser(line, at); },
        [this](int line, QPoint at) {
            // True over buttons and switches but not over the text field. An empty result, for the
            // heading or a gap, also counts as false.
            const auto control = userControl(line, at);
            return control && control->kind != UserControl::field;
        },
        [this](int line, QPoint at) {
            const auto control = userControl(line, at);
            return control && control->kind == UserControl::copy ? QStringLiteral("Duplicar usuário (fica desabilitado)")
                                                                 : QString();
        },
        [this](int line) { return userCells(line); },
        [this](int line, QPoint at) { return describeUser(line, at); },
    });
    usersGrid_->leaveBy(*displayName_);
    usersGrid_->setAccessibleName(QStringLiteral("Usuários"));
    return section;
}

namespace {

// In the order of the switch index: 0 enabled, 1 administrator, 2 channels locked, 3 settings
// locked. `switchOn`, `setSwitch`, `switchWidths` and the painted headings all follow this order,
// so a new switch has to be added to each at the same position.
const char* const switchNames[] = {"ENABLE", "ADM", "Trava canais", "Trava ajustes"};

bool switchOn(const Account& account, int index) {
    switch (index) {
    case 0: return account.enabled;
    case 1: return edit::flag(account.admin);
    case 2: return edit::flag(account.lockChannels);
    default: return edit::flag(account.lockSettings);
    }
}

// Must name the same member as `switchOn` for every index, as a click writes the opposite of what
// that function reads.
void setSwitch(Account& account, int index, bool on) {
    switch (index) {
    case 0: account.enabled = on; return;
    case 1: edit::setFlag(account.admin, on); return;
    case 2: edit::setFlag(account.lockChannels, on); return;
    default: edit::setFlag(account.lockSettings, on); return;
    }
}

// Adds up the columns before the switch: index 2 gives 150 + 140 + 55 + 45 = 390. Past the last
// switch the sum would be 530, which is `rightsLeft`.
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
    // The two long titles wrap within 70 px, so the heading is as high as the tallest of the
    // titles.
    int heading = looks.heading->sizeHint().height();
    for (const char* title : {"TRAVA CANAIS", "TRAVA AJUSTES"})
        heading = std::max(heading, heightIn(*looks.heading2, QString::fromUtf8(title), 70));
    heights.push_back(heading);
    if (draft_.accounts.empty()) {
        // Measured at the width of the columns before the rights, 530, so the hint may wrap there.
        heights.push_back(emptyLine(*looks.none, emptyUsers(), {}, rightsLeft).height());
    }
    // The highest control is the same for every account; the name may add to it, since it can take
    // two lines in 150 - 4 - 52 = 94 px. With controls of 28 and a name of 34, the line is 12 + 34
    // = 46 high.
    const int fixed = std::max({looks.field->sizeHint().height(), looks.toggle[0]->sizeHint().height(), rightSize.height(),
                                looks.copy->height()});
    for (const auto& account : draft_.accounts)
        heights.push_back(2 * 6 + std::max(fixed, heightIn(*looks.name, shown(account.id), userNameText)));
    // The heading and the accounts' names stay in view however far the rights scroll; a table
    // without accounts has only its text, which scrolls whole.
    usersGrid_->freeze(1, draft_.accounts.empty() ? 0 : usersPadding + userNameWidth);
    // Each channel adds 112 to the 530 of the other columns: five channels make 1090.
    usersGrid_->setHeights(std::move(heights), rightsLeft + rightsWidth * int(channels_.size()));
}

// Where a control of an account's line is, from the line's top left corner.
QRect ConfigurationEditor::userRect(int line, UserControl control) const {
    // Painting, clicks, the cell list and the open field share these rectangles, so what is drawn
    // and what responds stay in the same place. The height leaves 6 px free above and below, as
    // `showUsers` reserved.
    const auto& looks = *looks_->users;
    const int height = usersGrid_->line(line).height() - 2 * 6;
    const auto box = [&](int x, int width, QSize size) { return centred(QRect(x, 6, width, height), size); };
    switch (control.kind) {
    // The two buttons follow the name's 94 px: copy from 94, remove from 120, ending at 146, 4 px
    // before the next column.
    case UserControl::copy: return box(userNameText, symbolWidth, looks.copy->size());
    case UserControl::remove: return box(userNameText + symbolWidth, symbolWidth, looks.trash->size());
    case UserControl::field:
        return box(userNameWidth, shownFieldWidth, QSize(shownFieldWidth, looks.field->sizeHint().height()));
    case UserControl::toggle:
        // Both states use the size of the switched-off prototype, so a switch does not shift when
        // it is turned on.
        return box(switchLeft(control.index), switchWidths[control.index], looks.toggle[0]->sizeHint());
    case UserControl::talk:
    case UserControl::listen:
        break;
    }
    // The pair takes 48 + 4 + 48 = 100 of the 112, so it starts 6 px into its column. For channel
    // 1 that is 530 + 112 + 6 = 648, with "Falar" at 648 and "Ouvir" at 700.
    const int pair = rightsLeft + control.index * rightsWidth + (rightsWidth - 2 * rightSize.width() - 4) / 2;
    return box(pair + (control.kind == UserControl::talk ? 0 : rightSize.width() + 4), rightSize.width(), rightSize);
}

// Finds the control under a point given from the line's top left corner. The heading and the hint
// of an empty table give nothing, so a result guarantees that `line - 1` is a valid account index.
std::optional<ConfigurationEditor::UserControl> ConfigurationEditor::userControl(int line, QPoint at) const {
    if (line == 0 || draft_.accounts.empty()) return std::nullopt;
    // The seven fixed controls are tested, plus the two of the one channel the point can lie in,
    // so the cost does not grow with the number of channels.
    std::vector<UserControl> near{{UserControl::copy, 0}, {UserControl::remove, 0}, {UserControl::field, 0}};
    for (int index = 0; index < 4; ++index) near.push_back({UserControl::toggle, index});
    // The comparison comes first because integer division rounds towards zero: at x = 500, -30 /
    // 112 would give channel 0. At x = 700 the result is 170 / 112 = 1.
    const int channel = at.x() >= rightsLeft ? (at.x() - rightsLeft) / rightsWidth : -1;
    // A point to the right of the last channel adds no candidates.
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
    // With the line at x = 0 and a clip from 700 to 1100, channels 1 to 5 are painted: 170 / 112
    // and 570 / 112. Without channels the last index is -1 and the loops below do nothing.
    const int lastChannel = std::min(int(channels_.size()) - 1, (clip.right() - area.x() - rightsLeft) / rightsWidth);
    if (line == 0) {
        text(painter, *looks.heading, QStringLiteral("User Name"), at(0, userNameWidth), Qt::AlignLeft);
        text(painter, *looks.heading, QStringLiteral("Nome exibido"), at(userNameWidth, shownNameWidth), Qt::AlignLeft);
        text(painter, *looks.heading, QStringLiteral("ENABLE"), at(switchLeft(0), switchWidths[0]), Qt::AlignHCenter);
        text(painter, *looks.heading, QStringLiteral("ADM"), at(switchLeft(1), switchWidths[1]), Qt::AlignHCenter);
        // These two titles use the second heading prototype, which allows two lines, at the width
        // `showUsers` measured.
        text(painter, *looks.heading2, QStringLiteral("TRAVA CANAIS"), at(switchLeft(2), switchWidths[2]), Qt::AlignHCenter);
        text(painter, *looks.heading2, QStringLiteral("TRAVA AJUSTES"), at(switchLeft(3), switchWidths[3]), Qt::AlignHCenter);
        // The heading uses the abbreviations stored in the draft, so it changes as they are edited
        // in the first section.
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
    // The name, buttons, field and switches are painted together as soon as any part of them is in
    // the clip; scrolled past them, just the rights are drawn.
    if (clip.left() < area.x() + rightsLeft) {
        const QRect inner = area.adjusted(0, 6, 0, -6);
        looks.name->setText(shown(account.id));
        stamp(painter, *looks.name, QRect(inner.x(), inner.y(), userNameText, inner.height()));
        stamp(painter, *looks.copy, place(UserControl::copy));
        stamp(painter, *looks.trash, place(UserControl::remove));
        // The open field lies over this cell, so it is not drawn beneath. The match is by account,
        // not by line.
        if (!(displayName_->isVisible() && displayNameOf_ == account.id)) {
            looks.field->setPlaceholderText(qt(account.id));
            looks.field->setText(qt(account.displayName.value_or("")));
            stamp(painter, *looks.field, place(UserControl::field));
        }
        // The state picks one of two prototypes, off at 0 and on at 1, so none has to be switched
        // while painting.
        for (int index = 0; index < 4; ++index)
            stamp(painter, *looks.toggle[switchOn(account, index)], place(UserControl::toggle, index));
    }
    const bool admin = edit::flag(account.admin);
    for (int channel = firstChannel; channel <= lastChannel; ++channel) {
        const std::string& name = channels_[std::size_t(channel)];
        for (const bool talk : {true, false}) {
            // The last index is 0, the disabled look, for "Falar" of an administrator and 1 for
            // all else. "Ouvir" stays enabled for administrators, as `clickUser` lets them change
            // it.
            QPushButton& right = *looks.right[talk][edit::permissionOn(account, name, talk)][!(talk && admin)];
            stamp(painter, right, place(talk ? UserControl::talk : UserControl::listen, channel));
        }
    }
}

void ConfigurationEditor::clickUser(int line, QPoint at) {
    const auto control = userControl(line, at);
    if (!control) return;
    // Copied because `copyUser` and `removeUser` change the list of accounts, which could leave a
    // reference into it dangling.
    const std::string id = draft_.accounts[std::size_t(line - 1)].id;
    switch (control->kind) {
    case UserControl::copy: copyUser(id); return;
    case UserControl::remove: removeUser(id); return;
    case UserControl::field:
        // Set before the field is placed: placement, the write of each keystroke and the skipped
        // drawing in `paintUser` find the account by this name.
        displayNameOf_ = id;
        openField(*displayName_, QStringLiteral("displayName:") + qt(id), qt(id),
                  qt(draft_.accounts[std::size_t(line - 1)].displayName.value_or("")));
        displayName_->setAccessibleName(QStringLiteral("Nome exibido · ") + shown(id));
        placeDisplayName();
        return;
    case UserControl::toggle: {
        const int index = control->index;
        // The new value is worked out from the account handed to the change, not from one read
        // earlier.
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
    // Reached after a switch or a right has changed; the other controls have returned above. Such
    // a change alters no height or width, so drawing again is enough.
    usersGrid_->redraw();
}

// Lists all channels of the line, not just those in view as `paintUser` does. With three channels
// an administrator has 7 + 3 = 10 cells and another account 7 + 6 = 13.
std::vector<EditorGrid::Cell> ConfigurationEditor::userCells(int line) const {
    std::vector<EditorGrid::Cell> cells;
    if (line == 0 || draft_.accounts.empty()) return cells;
    const auto add = [&](EditorGrid::Cell::Kind kind, UserControl control) { cells.push_back({kind, userRect(line, control)}); };
    add(EditorGrid::Cell::button, {UserControl::copy, 0});
    add(EditorGrid::Cell::button, {UserControl::remove, 0});
    add(EditorGrid::Cell::typed, {UserControl::field, 0});
    for (int index = 0; index < 4; ++index) add(EditorGrid::Cell::toggle, {UserControl::toggle, index});
    // An administrator's "Falar" cannot be pressed.
    const bool admin = edit::flag(draft_.accounts[std::size_t(line - 1)].admin);
    for (int channel = 0; channel < int(channels_.size()); ++channel) {
        if (!admin) add(EditorGrid::Cell::button, {UserControl::talk, channel});
        add(EditorGrid::Cell::button, {UserControl::listen, channel});
    }
    return cells;
}

// Gives an empty text where there is no control. Where a control has a state, it is read with the
// same functions as in `paintUser`, so the words and the drawing agree.
QString ConfigurationEditor::describeUser(int line, QPoint at) const {
    const auto control = userControl(line, at);
    if (!control) return {};
    const Account& account = draft_.accounts[std::size_t(line - 1)];
    const QString id = shown(account.id);
    const auto state = [](bool on) { return on ? QStringLiteral("ligado") : QStringLiteral("desligado"); };
    switch (control->kind) {
    case UserControl::copy: return QStringLiteral("Duplicar usuário · ") + id;
    case UserControl::remove: return QStringLiteral("Remover usuário · ") + id;
    case UserControl::field: return QStringLiteral("Nome exibido · %1: %2").arg(id, qt(account.displayName.value_or("")));
    case UserControl::toggle:
        return QStringLiteral("%1 · %2: %3")
            .arg(QString::fromUtf8(switchNames[control->index]), id, state(switchOn(account, control->index)));
    case UserControl::talk:
    case UserControl::listen: break;
    }
    // Both rights leave the switch for this common ending, which differs between them by the first
    // word and the permission that is read.
    const bool talk = control->kind == UserControl::talk;
    const std::string& channel = channels_[std::size_t(control->index)];
    return QStringLiteral("%1 · %2 · %3: %4")
        .arg(talk ? QStringLiteral("Falar") : QStringLiteral("Ouvir"), id, shown(channel),
             state(edit::permissionOn(account, channel, talk)));
}

// Keeps the open field over its account's cell when the grid moves. The account is looked up by
// its id, so the field follows it to another line and hides when no account has that id any more.
void ConfigurationEditor::placeDisplayName() {
    const auto found = std::find_if(draft_.accounts.begin(), draft_.accounts.end(),
                                    [&](const Account& account) { return account.id == displayNameOf_; });
    if (found == draft_.accounts.end()) {
        displayName_->hide();
        return;
    }
    // One is added for the heading, the reverse of the `line - 1` used elsewhere.
    const int line = int(found - draft_.accounts.begin()) + 1;
    const QRect place = userRect(line, {UserControl::field, 0}).translated(usersGrid_->line(line).topLeft());
    displayName_->setGeometry(QRect(usersGrid_->toViewport(place.topLeft()), place.size()));
    // The cell starts right where the frozen name column ends, so the slightest sideways scroll
    // would bring the field over the names.
    usersGrid_->keepOffFrozen(*displayName_);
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
    // `activated` follows a user's choice. `showDirect` refills this box and sets its entry
    // itself, which therefore does not select a user again.
    connect(origin_, &QComboBox::activated, this,
            [this](int) { setSelectedUser(origin_->currentData().toString().toStdString()); });
    row->addWidget(origin_);
    row->addStretch();
    directSection_->addLayout(row);

    receives_ = new QCheckBox(section);
    receives_->setObjectName("receiveDirect");
    // `clicked`, unlike `toggled`, is not emitted by the `setChecked` in `showDirect`, so showing
    // an account does not change it.
    connect(receives_, &QCheckBox::clicked, this, [this](bool on) {
        changeAccount(selectedUser_, [on](Account& account) { account.receiveDirect = on; });
    });
    directSection_->addWidget(receives_);
    directCaption_ = helpLabel(QString(), TextStyle::caption, section);
    directSection_->addWidget(directCaption_);
    directGrid_ = new EditorGrid(false, 8, 8, section);
    directSection_->addWidget(directGrid_->panel(), 1);
    // Takes up the free height while the grid is hidden, which keeps the origin's row at the top.
    directSection_->addStretch();
    looks_->direct = std::make_unique<Looks::Direct>(directGrid_->viewport());
    directGrid_->setAccessibleName(QStringLiteral("Fala individual"));
    directGrid_->setLines({
        [this](QPainter& painter, int line, const QRect& area) { paintTargets(painter, line, area); },
        [this](int line, QPoint at) {
            if (const auto target = targetAt(line, at)) toggleTarget(*target);
        },
        {},
        {},
        [this](int line) {
            std::vector<EditorGrid::Cell> cells;
            const std::size_t columns = targetColumns_.size();
            for (std::size_t position = std::size_t(line) * columns;
                 position < std::min(targets_.size(), std::size_t(line + 1) * columns); ++position)
                cells.push_back({EditorGrid::Cell::toggle, targetRect(position)});
            return cells;
        },
        [this](int line, QPoint at) {
            const Account* selected = selectedAccount();
            const auto position = targetAt(line, at);
            if (!selected || !position) return QString();
            const Account& target = draft_.accounts[targets_[*position]];
            const auto& chosen = selected->directTargets;
            const bool on = std::find(chosen.begin(), chosen.end(), target.id) != chosen.end();
            return QStringLiteral("%1 fala com %2: %3")
                .arg(shown(selected->id), shown(target.shownName()), on ? QStringLiteral("ligado") : QStringLiteral("desligado"));
        },
    });
    return section;
}

// The pointer leads into `draft_.accounts` and holds until that list changes; it is null when no
// account has the selected id.
const Account* ConfigurationEditor::selectedAccount() const {
    const auto found = std::find_if(draft_.accounts.begin(), draft_.accounts.end(),
                                    [&](const Account& account) { return account.id == selectedUser_; });
    return found == draft_.accounts.end() ? nullptr : &*found;
}

void ConfigurationEditor::showDirect() {
    origin_->clear();
    origin_->addItem(QStringLiteral("Selecione"), QString());
    for (const auto& account : draft_.accounts) origin_->addItem(shown(account.id), qt(account.id));
    // An id that is not in the list gives -1, which is raised to 0, the "Selecione" entry.
    origin_->setCurrentIndex(std::max(0, origin_->findData(qt(selectedUser_))));

    const Account* selected = selectedAccount();
    receives_->setVisible(selected);
    directCaption_->setVisible(selected);
    directGrid_->panel()->setVisible(selected);
    // Emptied before the early return, so that no positions of an earlier selection are left to be
    // clicked or painted.
    targets_.clear();
    targetColumns_.clear();
    if (!selected) return;
    receives_->setText(shown(selected->id) + QStringLiteral(" pode receber fala individual"));
    receives_->setChecked(selected->receiveDirect);
    directCaption_->setText(shown(selected->id) + QStringLiteral(" pode falar diretamente com:"));

    // As many columns of at least 160 as the sheet has room for; each as wide as its widest switch.
    const int columns = std::max(1, (frameSize.width() - 2 * 24 - 16) / (targetColumnWidth + 8));
    // The count is at least 1, so the remainders and divisions by it below are defined. For a
    // frame 900 wide it is (900 - 48 - 16) / 168 = 4, and each column starts at 160.
    targetColumns_.assign(std::size_t(columns), targetColumnWidth);
    for (std::size_t index = 0; index < draft_.accounts.size(); ++index) {
        // An account is not offered as a target of itself.
        if (draft_.accounts[index].id == selectedUser_) continue;
        // Positions fill the rows from left to right. The size before the target is added is its
        // position: with 4 columns the fifth target, position 4, goes to column 0.
        auto& width = targetColumns_[targets_.size() % std::size_t(columns)];
        width = std::max(width, targetSize(draft_.accounts[index]).width());
        // Targets are kept as indices into `draft_.accounts`, so this method has to run again
        // after accounts are added, removed or reordered.
        targets_.push_back(index);
    }
    // Rounds up: 6 targets in 4 columns give (6 + 3) / 4 = 2 rows, and none give 3 / 4 = 0.
    const int rows = int((targets_.size() + std::size_t(columns) - 1) / std::size_t(columns));
    directGrid_->setHeights(std::vector<int>(std::size_t(rows), looks_->direct->target->sizeHint().height()), 0);
}

// Measures on the prototype that is also used for drawing and leaves this account's name in it, so
// a caller that draws has to set its own text.
QSize ConfigurationEditor::targetSize(const Account& target) const {
    looks_->direct->target->setText(shown(target.shownName()));
    return looks_->direct->target->sizeHint();
}

QRect ConfigurationEditor::targetRect(std::size_t position) const {
    const std::size_t columns = targetColumns_.size();
    int left = 0;
    // Adds the widths of the columns before it and 8 px after each. With 4 columns, position 6 is
    // in row 1, column 2; columns of 160 and 200 before it put it at 376.
    for (std::size_t column = 0; column < position % columns; ++column) left += targetColumns_[column] + 8;
    const QRect line = directGrid_->line(int(position / columns));
    const QSize size = targetSize(draft_.accounts[targets_[position]]);
    // The width is the switch's own, not the column's, so the space beside a short name does not
    // respond to clicks. The rectangle counts from the line's top left corner.
    return {left, (line.height() - size.height()) / 2, size.width(), size.height()};
}

std::optional<std::size_t> ConfigurationEditor::targetAt(int line, QPoint at) const {
    const std::size_t columns = targetColumns_.size();
    // Only the targets of this line are tested; a point between them gives no position.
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
        // The one prototype is drawn for every target, so both its text and its check mark are set
        // anew before each drawing.
        target.setChecked(std::find(chosen.begin(), chosen.end(), shownTarget.id) != chosen.end());
        stamp(painter, target, box);
    }
}

void ConfigurationEditor::toggleTarget(std::size_t position) {
    const Account* selected = selectedAccount();
    // The position is checked again because it is used as an index right below.
    if (!selected || position >= targets_.size()) return;
    const std::string id = draft_.accounts[targets_[position]].id;
    const auto& chosen = selected->directTargets;
    // True when the target is not chosen yet, so a click adds a missing one and removes a present
    // one. It is worked out before `changeAccount`, as `chosen` refers to the very list that the
    // change alters.
    const bool on = std::find(chosen.begin(), chosen.end(), id) == chosen.end();
    changeAccount(selectedUser_, [&](Account& account) { edit::setDirectTarget(account, id, on); });
    // The choice affects check marks but no sizes, so the columns from `showDirect` remain valid.
    directGrid_->redraw();
}

}  // namespace veltrano
