// The first two sections of the configuration editor: channels and channel groups. The lists of
// all four sections are painted grids (`EditorGrid`): each cell is a drawing of a hidden prototype
// of its control (`EditorLooks.h`), and a click on it does what the control would; the one text
// field or picker being used is a real widget laid over its cell, never rebuilt while the user
// types in it.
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
    // The prototypes are children of the viewport, so the grid has to exist first. Measuring and
    // painting both go through `looks_->channels`, so it is filled before the callbacks are handed
    // over.
    looks_->channels = std::make_unique<Looks::Channels>(channelsGrid_->viewport());
    // A trailing blank or a ninth character never stays.
    abbreviation_ = overlayField(channelsGrid_->viewport(), channelFieldWidth, this, [this](const QString& typed) {
        // The write goes to the channel named by `abbreviationOf_`, which `clickChannel` sets
        // before the field opens. The value is then read back from the draft, so the field shows
        // what the draft holds and not what was typed.
        setAbbreviation(abbreviationOf_, typed);
        return qt(edit::abbreviation(draft_, abbreviationOf_));
    });
    channelsGrid_->placeOver = [this] { placeAbbreviation(); };
    channelsGrid_->leaveBy(*abbreviation_);
    channelsGrid_->setAccessibleName(QStringLiteral("Canais"));
    channelsGrid_->setLines({
        [this](QPainter& painter, int line, const QRect& area) { paintChannel(painter, line, area); },
        [this](int line, QPoint at) { clickChannel(line, at); },
        [this](int line, QPoint at) { return line > 0 && channelRemove(channelsGrid_->line(line).size()).contains(at); },
        {},
        [this](int line) -> std::vector<EditorGrid::Cell> {
            if (line == 0 || channels_.empty()) return {};
            const QRect area = channelsGrid_->line(line);
            // The field is placed within the line less 4 px above and below, so its rectangle is
            // moved down by 4 to count from the line's top. The remove button is placed in the
            // full line and needs no shift. `clickChannel` applies the same shift, so the reported
            // cell and the clickable one agree.
            return {{EditorGrid::Cell::typed, channelField(area.adjusted(0, 4, 0, -4).size()).translated(0, 4)},
                    {EditorGrid::Cell::button, channelRemove(area.size())}};
        },
        [this](int line, QPoint at) { return describeChannel(line, at); },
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
    // Takes the size of the whole line, not the padded one that `channelField` expects.
    return centred(QRect(line.width() - channelRemoveWidth, 0, channelRemoveWidth, line.height()),
                   looks_->channels->remove->size());
}

// Gives the grid its line heights: one line for the hint when there are no channels, otherwise a
// heading and one line per channel. The other methods count on this, taking line n for
// `channels_[n - 1]`.
void ConfigurationEditor::showChannels() {
    auto& looks = *looks_->channels;
    std::vector<int> heights;
    if (channels_.empty()) {
        // No width is given, so the hint takes its label's own width. `paintChannel` asks the same
        // way, and the height reserved here matches what is drawn.
        heights.push_back(emptyLine(*looks.empty, emptyChannels(), {}).height());
    } else {
        heights.push_back(looks.heading->sizeHint().height());
        // Name, field and button have the same height on every line, so their maximum is taken
        // once. The list of groups using the channel may wrap and is measured per channel: with 28
        // for the controls and a text 42 high, the line becomes 8 + 42 = 50.
        const int fixed = std::max({looks.body->sizeHint().height(), looks.field->sizeHint().height(), looks.remove->height()});
        for (const auto& channel : channels_)
            heights.push_back(2 * 4 + std::max(fixed, heightIn(*looks.used, shown(edit::setsUsing(draft_, channel)), 252)));
    }
    // No width is asked for, as the name column takes whatever the other three leave.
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
    // The name gets what is left of the line: 700 wide gives 700 - 410 = 290.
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
    // While the real field is open for this channel it covers the cell, so no drawing of it is
    // made underneath.
    if (!(abbreviation_->isVisible() && abbreviationOf_ == channel)) {
        // The placeholder is the abbreviation worked out without any stored one. It shows through
        // when the draft holds none for this channel, and `describeChannel` falls back on the same
        // value.
        looks.field->setPlaceholderText(qt(channelAbbreviation(channel, std::nullopt)));
        looks.field->setText(qt(edit::abbreviation(draft_, channel)));
        stamp(painter, *looks.field, channelField(inner.size()).translated(inner.topLeft()));
    }
    const int usedLeft = nameWidth + channelFieldWidth + 8;
    // The width of 252 has to stay the one `showChannels` measures with; otherwise the text could
    // wrap onto more lines than the height allows for.
    looks.used->setText(shown(edit::setsUsing(draft_, channel)));
    stamp(painter, *looks.used, QRect(inner.x() + usedLeft, inner.y(), 252, inner.height()));
    stamp(painter, *looks.remove, channelRemove(area.size()).translated(area.topLeft()));
}

void ConfigurationEditor::clickChannel(int line, QPoint at) {
    if (line == 0 || channels_.empty()) return;
    const QRect area = channelsGrid_->line(line);
    // A copy, not a reference: `removeGroup` is given this name while it changes the list the name
    // came from.
    const std::string channel = channels_[std::size_t(line - 1)];
    if (channelRemove(area.size()).contains(at)) {
        removeGroup(channel);
    } else if (channelField(area.adjusted(0, 4, 0, -4).size()).translated(0, 4).contains(at)) {
        // Set before the field opens, because keystrokes, placement and the skipped drawing in
        // `paintChannel` all go by this name. One field serves every channel, so opening it on
        // another line just retargets it.
        abbreviationOf_ = channel;
        openField(*abbreviation_, QStringLiteral("abbreviation:") + qt(channel),
                  qt(channelAbbreviation(channel, std::nullopt)), qt(edit::abbreviation(draft_, channel)));
        abbreviation_->setAccessibleName(QStringLiteral("Abreviação · ") + shown(channel));
        placeAbbreviation();
    }
}

// Expects the line of a channel: the heading's 0 would wrap to a huge index. The cells callback
// lists no cells for such lines. A point outside the remove button is described as the
// abbreviation.
QString ConfigurationEditor::describeChannel(int line, QPoint at) const {
    const std::string& channel = channels_[std::size_t(line - 1)];
    if (channelRemove(channelsGrid_->line(line).size()).contains(at))
        return QStringLiteral("Remover canal · ") + shown(channel);
    const std::string abbreviation = edit::abbreviation(draft_, channel);
    return QStringLiteral("Abreviação · %1: %2")
        .arg(shown(channel), qt(abbreviation.empty() ? channelAbbreviation(channel, std::nullopt) : abbreviation));
}

// Lays the open field over its cell again when the grid asks for it. The line is looked up by the
// channel's name, so the field follows its channel when lines are added or removed above it, and
// hides when the channel is gone.
void ConfigurationEditor::placeAbbreviation() {
    const auto found = std::find(channels_.begin(), channels_.end(), abbreviationOf_);
    if (found == channels_.end()) {
        abbreviation_->hide();
        return;
    }
    // One is added for the heading. The cell is worked out in the line's coordinates and then
    // moved to where that line now stands in the viewport.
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
    // As with the channels, the prototypes need the grid's viewport, and `showGroups` and
    // `paintGroup` need the prototypes.
    looks_->groups = std::make_unique<Looks::Groups>(groupsGrid_->viewport());
    slotPicker_ = new QComboBox(groupsGrid_->viewport());
    slotPicker_->setFixedWidth(pickerWidth);
    slotPicker_->hide();
    // The choice goes to the group the picker was opened for, found by its name, which is unique:
    // the groups may have moved under it.
    connect(slotPicker_, &QComboBox::activated, this, [this](int) {
        // `activated` is emitted for a user's choice, not for `setCurrentIndex`, so preselecting
        // an entry in `clickGroup` does not write to the draft.
        if (!draft_.channelSets) return;
        const auto& sets = *draft_.channelSets;
        const auto found = std::find_if(sets.begin(), sets.end(),
                                        [&](const ChannelSet& set) { return set.name == pickedSetName_; });
        if (found == sets.end()) return;
        // The entry's data holds the channel's real name; its label is the form made for display
        // and may differ. "N/A" carries an empty name, which is how a slot is emptied.
        setSlot(std::size_t(found - sets.begin()), pickedSlot_, slotPicker_->currentData().toString().toStdString());
    });
    groupsGrid_->placeOver = [this] { placeSlotPicker(); };
    groupsGrid_->leaveBy(*slotPicker_);
    groupsGrid_->setAccessibleName(QStringLiteral("Grupos"));
    groupsGrid_->setLines({
        [this](QPainter& painter, int line, const QRect& area) { paintGroup(painter, line, area); },
        [this](int line, QPoint at) { clickGroup(line, at); },
        [this](int line, QPoint at) { return line > 0 && !groupControl(line, at).isEmpty(); },
        {},
        [this](int line) {
            std::vector<EditorGrid::Cell> cells;
            if (line == 0 || setCount() == 0) return cells;
            for (int slot = 0; slot < int(ChannelSet::tiles); ++slot)
                cells.push_back({EditorGrid::Cell::typed, groupRect(line, QStringLiteral("slot:%1").arg(slot))});
            const std::size_t index = std::size_t(line - 1);
            // An arrow is listed as a button where it can move the group: of three groups the
            // first has down, the second both and the third up.
            if (index > 0) cells.push_back({EditorGrid::Cell::button, groupRect(line, QStringLiteral("moveUp"))});
            if (index + 1 < setCount()) cells.push_back({EditorGrid::Cell::button, groupRect(line, QStringLiteral("moveDown"))});
            cells.push_back({EditorGrid::Cell::button, groupRect(line, QStringLiteral("removeSet"))});
            return cells;
        },
        [this](int line, QPoint at) { return describeGroup(line, at); },
    });
    return section;
}

// A draft without any sets counts as zero. Code that reads `*draft_.channelSets` relies on this
// count being above zero first.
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
        // Group names stay on one line, so every group has the same height and one value is
        // repeated for all.
        const int line = 2 * 4 + std::max({looks.body->sizeHint().height(), looks.picker->sizeHint().height(),
                                           looks.trash->height()});
        heights.insert(heights.end(), setCount(), line);
        // The name, the slots and three symbols, 78 px together. With six tiles, for example, this
        // is 170 + 630 + 78 = 878.
        width = setNameWidth + int(ChannelSet::tiles) * slotWidth + 3 * symbolWidth;
    }
    // The picker's choices follow the channels.
    if (slotPicker_->count() != int(channels_.size()) + 1 ||
        (!channels_.empty() && slotPicker_->itemData(int(channels_.size())).toString() != qt(channels_.back()))) {
        slotPicker_->clear();
        // "N/A" is entry 0, so the channel at index i is entry i + 1; the check above looks up the
        // last channel by that rule.
        slotPicker_->addItem(QStringLiteral("N/A"), QString());
        for (const auto& channel : channels_) slotPicker_->addItem(shown(channel), qt(channel));
    }
    // The lines it lay over have moved: it closes, its choices with it.
    slotPicker_->hidePopup();
    slotPicker_->hide();
    groupsGrid_->setHeights(std::move(heights), width);
}

// Where a control of a group's line is, from the line's top left corner: "slot:S" (S from 0),
// "moveUp", "moveDown" or "removeSet".
QRect ConfigurationEditor::groupRect(int line, const QString& control) const {
    // Painting, clicking, the cell list and the picker's placement all take their rectangles from
    // here, so a change of layout made here reaches all of them.
    const auto& looks = *looks_->groups;
    const QRect inner(0, 4, groupsGrid_->lineWidth(), groupsGrid_->line(line).height() - 2 * 4);
    const auto column = [&](int x, int width) { return QRect(x, inner.y(), width, inner.height()); };
    if (control.startsWith(QStringLiteral("slot:"))) {
        const QSize size(pickerWidth, std::min(looks.picker->sizeHint().height(), inner.height()));
        // Slot 2 starts at 170 + 2 * 105 = 380 and is 101 wide, which leaves 4 px before slot 3 at
        // 485.
        return centred(column(setNameWidth + control.mid(5).toInt() * slotWidth, pickerWidth), size);
    }
    // A name that is neither of the arrows gets the third place, so a misspelt control would land
    // on the trash button.
    const int symbol = control == "moveUp" ? 0 : control == "moveDown" ? 1 : 2;
    // The trash button's size stands for all three symbols.
    return centred(column(setNameWidth + int(ChannelSet::tiles) * slotWidth + symbolLeft(symbol), symbolWidth),
                   looks.trash->size());
}

// Gives the name of the control under a point, or an empty string in the gaps. It names the arrows
// of the first and last group too, though they are disabled there, so a caller has to check
// whether the move is possible.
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
        // The open picker covers this slot, so the slot is left undrawn until it closes.
        if (slotPicker_->isVisible() && pickedSet_ == index && pickedSlot_ == slot) continue;
        const std::string channel = edit::slot(draft_, index, slot);
        // A slot naming a channel that is gone shows nothing chosen.
        looks.picker->clear();
        // The prototype holds no more than the entry to be shown, so the previous slot's entry is
        // cleared first. `binary_search` needs `channels_` in ascending order; an unsorted list
        // would make existing channels look missing.
        if (channel.empty()) looks.picker->addItem(QStringLiteral("N/A"));
        else if (std::binary_search(channels_.begin(), channels_.end(), channel)) looks.picker->addItem(shown(channel));
        stamp(painter, *looks.picker, groupRect(line, QStringLiteral("slot:%1").arg(slot)).translated(area.topLeft()));
    }
    // The conditions pick the disabled prototype at 0 or the enabled one at 1. On the first of
    // three groups that is `up[0]` and `down[1]`.
    const std::pair<QPushButton*, const char*> symbols[] = {
        {looks.up[index > 0], "moveUp"}, {looks.down[index + 1 < setCount()], "moveDown"}, {looks.trash, "removeSet"}};
    for (const auto& [symbol, control] : symbols)
        stamp(painter, *symbol, groupRect(line, QString::fromUtf8(control)).translated(area.topLeft()));
}

void ConfigurationEditor::clickGroup(int line, QPoint at) {
    if (line == 0 || setCount() == 0) return;
    const std::size_t index = std::size_t(line - 1);
    const QString control = groupControl(line, at);
    // The bounds are checked here because `groupControl` also reports the disabled arrows.
    if (control == "moveUp" && index > 0) {
        moveSet(index, -1);
    } else if (control == "moveDown" && index + 1 < setCount()) {
        moveSet(index, 1);
    } else if (control == "removeSet") {
        removeSet(index);
    } else if (control.startsWith("slot:")) {
        // The position serves painting and placement, while the name serves the write: the
        // picker's handler looks the group up by name when the choice arrives.
        pickedSet_ = index;
        pickedSetName_ = (*draft_.channelSets)[index].name;
        pickedSlot_ = std::size_t(control.mid(5).toInt());
        slotPicker_->setObjectName(QStringLiteral("slot:%1:%2").arg(pickedSet_).arg(pickedSlot_));
        slotPicker_->setAccessibleName(QStringLiteral("Canal %1").arg(qlonglong(pickedSlot_ + 1)));
        // A slot whose channel is gone is not found, giving -1; the picker then shows nothing
        // chosen, as the painted cell did.
        slotPicker_->setCurrentIndex(slotPicker_->findData(qt(edit::slot(draft_, pickedSet_, pickedSlot_))));
        // The order matters: `placeSlotPicker` hides a picker that is not visible, so it is shown
        // before it is placed. The redraw then leaves out the covered cell, and the popup opens
        // last, from the final position.
        slotPicker_->show();
        placeSlotPicker();
        groupsGrid_->redraw();
        slotPicker_->showPopup();
    }
}

// Expects a group's line, as the index is taken without a check. A point on no other control is
// described as the remove button.
QString ConfigurationEditor::describeGroup(int line, QPoint at) const {
    const std::size_t index = std::size_t(line - 1);
    const QString group = shown((*draft_.channelSets)[index].name);
    const QString control = groupControl(line, at);
    if (control.startsWith(QStringLiteral("slot:"))) {
        const std::size_t slot = std::size_t(control.mid(5).toInt());
        const std::string channel = edit::slot(draft_, index, slot);
        // The number fills %1 first, then both texts go in together, so a "%3" inside a group's
        // name is not taken for a placeholder.
        return QStringLiteral("Canal %1 · %2: %3")
            .arg(qlonglong(slot + 1))
            .arg(group, channel.empty() ? QStringLiteral("N/A") : shown(channel));
    }
    if (control == "moveUp") return QStringLiteral("Subir grupo · ") + group;
    if (control == "moveDown") return QStringLiteral("Descer grupo · ") + group;
    return QStringLiteral("Remover grupo · ") + group;
}

void ConfigurationEditor::placeSlotPicker() {
    // `pickedSet_` is a plain position and may lie past the end once groups are removed, so it is
    // checked before a line is asked for.
    if (!slotPicker_->isVisible() || pickedSet_ >= setCount()) {
        slotPicker_->hide();
        return;
    }
    const int line = int(pickedSet_) + 1;
    const QRect place = groupRect(line, QStringLiteral("slot:%1").arg(pickedSlot_));
    slotPicker_->setGeometry(place.translated(groupsGrid_->toViewport(groupsGrid_->line(line).topLeft())));
}

}  // namespace veltrano
