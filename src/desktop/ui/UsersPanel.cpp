/*
 * Shows the users with their hold-to-talk rows, the programme feed with its level, and the last
 * voice heard. A refresh turns the model's state into one look per user; measuring turns the looks
 * into row offsets, and placing gives row widgets to the users in view, reusing those that
 * scrolled out. Scrolling repeats the placing alone, while a resize or a first showing repeats the
 * measuring. The name list, the looks, the index and the offsets share positions, so they are
 * replaced together before rows are placed. The programme controls write into the model's audio
 * levels and are set again from them.
 */
#include "ui/UsersPanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/ModelWatch.h"
#include "app/VeltranoModel.h"
#include "style/ElidedLabel.h"
#include "style/Icons.h"
#include "style/Palette.h"
#include "style/SoftControls.h"
#include "style/StatusDot.h"
#include "style/TextStyle.h"
#include "ui/PickerOptions.h"
#include "ui/PressToTalkSurface.h"
#include "ui/TalkButton.h"
#include "ui/ViewText.h"

namespace veltrano {

namespace {

constexpr int panelPadding = 18;
constexpr int panelSpacing = 12;
constexpr int listMinimumHeight = 160;
constexpr int rowSideMargin = 10;
constexpr int nameVerticalPadding = 12;
constexpr qreal rowCornerRadius = 9;
constexpr int checkSide = 18;
constexpr int sliderSteps = 10;  // slider positions per decibel: the stored value is rounded

QLabel* caption(const QString& text, TextStyle style, QColor color, QWidget* parent, bool bold = false) {
    auto* label = new QLabel(text, parent);
    label->setFont(textFont(style, bold ? Weight::bold : Weight::regular));
    label->setWordWrap(true);
    setTextColor(*label, color);
    return label;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(255,255,255,26); border: none;"));
    return line;
}

// A plain button that is only its symbol: the check box of a row.
class SymbolButton : public QAbstractButton {
public:
    explicit SymbolButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(checkSide, checkSide);
        setCursor(Qt::PointingHandCursor);
        // Checkable so that a screen reader reads it as a check box with its state; the state is
        // the model's, set by the row, never flipped by the click itself.
        setCheckable(true);
    }
    void setSymbol(Symbol symbol, const QColor& color) {
        // Rows are drawn again for changes that leave the box as it was; those cost no repaint.
        if (symbol == symbol_ && color == color_) return;
        symbol_ = symbol;
        color_ = color;
        update();
    }
    Symbol symbol() const { return symbol_; }

protected:
    // Qt calls this on a click to flip a checkable button. Left empty, the click still emits
    // clicked(), and the mark changes when the row is next drawn from the model.
    void nextCheckState() override {}
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (!isEnabled()) painter.setOpacity(0.5);
        drawSymbol(painter, symbol_, QRectF(rect()), color_);
        if (SoftControls::showsKeyboardFocus(*this)) SoftControls::drawFocusRing(painter, QRectF(rect()), checkSide / 4.0);
    }

private:
    Symbol symbol_ = Symbol::square;
    QColor color_;
};

}  // namespace

UserRow::UserRow(VeltranoModel& model, QWidget* parent)
    : RoundedPanel(colors::withOpacity(Qt::white, 0.04), rowCornerRadius, parent), model_(model) {
    setObjectName("userRow");
    auto* row = new QHBoxLayout(this);
    // No margin above or below: the padding lies inside the hold area, so the whole height of the
    // row can be pressed.
    row->setContentsMargins(rowSideMargin, 0, rowSideMargin, 0);
    row->setSpacing(8);

    check_ = new SymbolButton(this);
    check_->setObjectName("includeUser");
    row->addWidget(check_);

    hold_ = new QWidget(this);
    hold_->setObjectName("holdArea");
    auto* name = new QHBoxLayout(hold_);
    name->setContentsMargins(0, nameVerticalPadding, 0, nameVerticalPadding);
    dot_ = new StatusDot(6, hold_);
    name->addWidget(dot_);
    name_ = new ElidedLabel(hold_, 2);
    name_->setObjectName("userName");
    name_->setFont(textFont(TextStyle::headline));
    name->addWidget(name_, 1);
    speaking_ = new SymbolView(Symbol::waveform, colors::talkColor(), 14, hold_);
    speaking_->setObjectName("speakingMark");
    name->addWidget(speaking_);
    direct_ = new SymbolView(Symbol::micFill, colors::talkColor(), 14, hold_);
    direct_->setObjectName("directMark");
    name->addWidget(direct_);
    // Created after the dot, the name and the marks, so it is stacked above them and takes their
    // presses. The check box lies outside the hold area and keeps its own clicks.
    surface_ = new PressToTalkSurface(hold_);
    row->addWidget(hold_, 1);

    // user_ is read at the time of the click, so this one connection stays right when the row is
    // handed to another user.
    connect(check_, &QAbstractButton::clicked, this, [this] { model_.selectUser(user_); });
}

// A user who is not direct cannot be ticked, and the choice is frozen while a talk is requested.
bool UserRow::checkEnabled(bool talkRequested, bool direct) { return direct && !talkRequested; }
bool UserRow::holdEnabled(bool connected, bool direct) { return connected && direct; }

// Reads the symbol last drawn, so it tells what the row shows. The cast holds because the
// constructor puts a SymbolButton there.
bool UserRow::checked() const { return static_cast<SymbolButton*>(check_)->symbol() == Symbol::checkmarkSquareFill; }
QWidget& UserRow::speakingMark() { return *speaking_; }
QWidget& UserRow::directMark() { return *direct_; }

// Brings the row to a user and a look, and returns false without touching a widget when both are
// already shown. This lets placeRows() call it for each row on every scroll.
bool UserRow::draw(const std::string& user, const UserLook& look) {
    if (user_ == user && look_ == look) return false;
    // look_ is empty before the first draw, so the tool tip and the accessible name are set then
    // even if the user equals the initial user_.
    if (user_ != user || !look_) {
        user_ = user;
        check_->setToolTip(QStringLiteral("Incluir %1 no PTT dos selecionados").arg(showable(user_)));
        check_->setAccessibleName(showable(user_));
    }
    look_ = look;

    highlighted_ = look.directTalk || look.speaking;
    setFill(highlighted_ ? colors::withOpacity(colors::talkColor(), 0.14) : colors::withOpacity(Qt::white, 0.04));
    static_cast<SymbolButton*>(check_)->setSymbol(look.selected ? Symbol::checkmarkSquareFill : Symbol::square,
                                                  look.selected ? colors::talkColor() : colors::secondaryText());
    check_->setChecked(look.selected);
    check_->setEnabled(checkEnabled(look.talkRequested, look.direct));

    dot_->setColor(look.online ? colors::talkColor() : colors::gray());
    setText(*name_, look.shown);
    setTextColor(*name_, look.speaking ? colors::talkColor() : colors::primaryText());
    setShown(*speaking_, look.speaking);
    setShown(*direct_, look.directTalk);
    // The surface lies over the marks: it carries their help.
    const QString help = look.speaking ? QStringLiteral("Recebendo áudio de %1").arg(showable(user_)) : QString();
    if (surface_->toolTip() != help) surface_->setToolTip(help);

    // Being connected and being direct are part of the look, so a change in either gets past the
    // early return above and reaches the surface here.
    TalkButton::holdToTalk(*surface_, holdEnabled(look.connected, look.direct), model_, target(), source());
    return true;
}

int UserRow::heightAt(int width) {
    // Tells the row's layout that the hold area has changed, so that the height is worked out for
    // the name just set and not taken from an earlier one.
    hold_->updateGeometry();
    return heightForWidth(width);
}

UsersPanel::UsersPanel(VeltranoModel& model, QWidget* parent)
    : RoundedPanel(colors::panel(), 18, parent), model_(model) {
    setObjectName("usersPanel");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(panelPadding, panelPadding, panelPadding, panelPadding);
    column->setSpacing(panelSpacing);

    auto* title = new QLabel(QStringLiteral("USUÁRIOS"), this);
    title->setFont(tracked(textFont(TextStyle::caption, Weight::bold), 2));
    roomForAccents(*title);
    column->addWidget(title);
    column->addWidget(caption(QStringLiteral("NOME VERDE · áudio recebido"), TextStyle::caption2, colors::talkColor(), this));
    column->addWidget(caption(QStringLiteral("Segure o nome para falar. Duplo clique mantém aberto; novo clique encerra."),
                              TextStyle::caption, colors::secondaryText(), this));

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("userList");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setMinimumHeight(listMinimumHeight);
    scroll_->viewport()->setAutoFillBackground(false);
    // The list is as tall as its rows, and as wide as the view: placed by the panel, not resized
    // to the view by the scroll area.
    content_ = new QWidget(scroll_);
    content_->setAutoFillBackground(false);
    empty_ = caption(QString::fromUtf8(emptyText), TextStyle::caption, colors::secondaryText(), content_);
    empty_->setObjectName("noUsers");
    // A row for measuring: it stays hidden and is put in neither shown_ nor spare_, so no user is
    // ever given it.
    probe_ = new UserRow(model_, content_);
    probe_->hide();
    scroll_->setWidget(content_);
    // The scroll area paints what it holds; the list lies on the panel itself.
    content_->setAutoFillBackground(false);
    // The viewport's Resize and Show events are what make eventFilter() measure the list again.
    scroll_->viewport()->installEventFilter(this);
    // Scrolling changes no height, so it is enough to place the rows again.
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeRows(); });
    column->addWidget(scroll_, 1);

    column->addWidget(divider(this));
    column->addWidget(buildProgram());

    auto* last = new QLabel(QStringLiteral("ÚLTIMA VOZ"), this);
    last->setFont(textFont(TextStyle::caption2, Weight::bold));
    setTextColor(*last, colors::secondaryText());
    roomForAccents(*last);
    column->addWidget(last);
    auto* voice = new QHBoxLayout;
    voice->setSpacing(6);
    voice->addWidget(new SymbolView(Symbol::waveform, colors::listenColor(), 16, this));
    lastSpeaker_ = new ElidedLabel(this);
    lastSpeaker_->setObjectName("lastSpeaker");
    lastSpeaker_->setFont(textFont(TextStyle::headline));
    setTextColor(*lastSpeaker_, colors::listenColor());
    voice->addWidget(lastSpeaker_, 1);
    column->addLayout(voice);
    column->addWidget(caption(QStringLiteral("Marque a caixa para incluir um usuário no PTT coletivo."), TextStyle::caption2,
                              colors::secondaryText(), this));

    new ModelWatch(model_, [this] { refresh(); }, this);
    // The list is not on screen yet: this pass stores the names and looks, and the heights wait
    // for the Show event.
    refresh();
}

// Creates the picker and the level slider that refreshProgram() fills, so it has to run before the
// first refresh().
QWidget* UsersPanel::buildProgram() {
    program_ = new QWidget(this);
    program_->setObjectName("programSection");
    auto* column = new QVBoxLayout(program_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("PROGRAMA"), program_);
    title->setFont(textFont(TextStyle::caption2, Weight::bold));
    setTextColor(*title, colors::secondaryText());
    column->addWidget(title);

    picker_ = new QComboBox(program_);
    picker_->setObjectName("programPicker");
    picker_->setAccessibleName(QStringLiteral("Programa"));
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    column->addWidget(picker_);
    // activated comes from a choice by the user, not from a selection set in code, so
    // refreshProgram() does not end up in programChosen().
    connect(picker_, &QComboBox::activated, this, [this](int index) { programChosen(index); });

    levelRow_ = new QWidget(program_);
    levelRow_->setObjectName("programLevelRow");
    auto* row = new QHBoxLayout(levelRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new SymbolView(Symbol::speakerWave1, colors::secondaryText(), 14, levelRow_));
    level_ = new QSlider(Qt::Horizontal, levelRow_);
    level_->setObjectName("programLevel");
    // Set before valueChanged is connected: a value moved by the new range must not be stored as
    // if the user had chosen it.
    level_->setRange(programMinimumDB * sliderSteps, programMaximumDB * sliderSteps);
    // An arrow key moves 10 positions, one whole decibel, and a page step moves six. A smaller
    // step could round back to the stored value and leave the slider where it was.
    level_->setSingleStep(sliderSteps);
    level_->setPageStep(6 * sliderSteps);
    row->addWidget(level_, 1);
    column->addWidget(levelRow_);
    connect(level_, &QSlider::valueChanged, this, [this](int tenths) { programLevelMoved(tenths); });
    // While dragged the slider follows the hand; let go, it shows the whole decibel stored.
    connect(level_, &QSlider::sliderReleased, this, [this] { refreshProgram(); });

    column->addWidget(caption(QStringLiteral("Abaixa sozinho quando alguém fala."), TextStyle::caption2,
                              colors::secondaryText(), program_));
    column->addWidget(divider(program_));
    return program_;
}

std::string UsersPanel::programSelection(const std::optional<std::string>& chosen, const std::vector<std::string>& feeds) {
    // A stored feed that is not on offer now is not selected in the picker; the model's choice
    // itself stays as it is.
    if (chosen && std::find(feeds.begin(), feeds.end(), *chosen) != feeds.end()) return *chosen;
    return "";
}

// Halves round away from zero: -12.5 becomes -13.
double UsersPanel::wholeDecibels(double value) { return std::round(value); }

std::vector<UserRow*> UsersPanel::rows() const {
    std::vector<std::pair<std::size_t, UserRow*>> placed;
    // Each row is paired with its user's place in the list, as that place and not the order of
    // shown_ gives the order from top to bottom.
    for (const auto& [user, row] : shown_) placed.emplace_back(index_.at(user), row);
    std::sort(placed.begin(), placed.end());
    std::vector<UserRow*> inOrder;
    for (const auto& [index, row] : placed) inOrder.push_back(row);
    return inOrder;
}

UserRow* UsersPanel::row(const std::string& user) const {
    const auto found = shown_.find(user);
    // Null also for a listed user who has no row at the moment, such as one scrolled out of view.
    return found == shown_.end() ? nullptr : found->second;
}

UserRow* UsersPanel::scrollTo(const std::string& user) {
    const auto found = index_.find(user);
    if (found == index_.end()) return nullptr;
    const int top = tops_[found->second];
    // tops_ holds one entry more than there are users, so the last row has a next top as well. The
    // gap between rows is taken off.
    const int height = tops_[found->second + 1] - top - listSpacing;
    // The middle of the row with a margin of half its height brings in the whole row: top 100 and
    // height 44 ask for 122 with 23 on each side, from 99 to 145.
    scroll_->ensureVisible(0, top + height / 2, 0, height / 2 + 1);
    // The user's row has to exist before it is looked up, also when the scroll bar did not move
    // and sent no signal.
    placeRows();
    return row(user);
}

void UsersPanel::refresh() {
    refreshRows();
    refreshProgram();
    setText(*lastSpeaker_, model_.lastSpeaker());
}

void UsersPanel::refreshRows() {
    // A copy, since it is moved into order_ below.
    TextList users = model_.visibleUsers();
    // The direct users looked up once for every row, not walked per row.
    const auto& directUsers = model_.directUsers();
    const TextSet direct(directUsers.begin(), directUsers.end());
    const auto& selected = model_.selectedUsers();
    const auto& speaking = model_.speakingUsers();
    const auto& online = model_.online();
    const auto& directTarget = model_.directTarget();
    const bool talkRequested = model_.talkRequested();
    const bool connected = model_.connected();

    std::vector<UserLook> looks;
    looks.reserve(users.size());
    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < users.size(); ++i) {
        const auto& user = users[i];
        // The values go in by position, in the order of UserLook's fields. Two flags swapped here
        // would still compile and show the wrong state.
        looks.push_back({direct.contains(user), selected.contains(user), speaking.contains(user), directTarget == user,
                         online.contains(user), talkRequested, connected, model_.shown(user)});
        // index_ and looks_ still describe the previous list here, so a user counts as redrawn
        // when new or when the look differs. The comparison has to come before the new lists are
        // moved in.
        const auto before = index_.find(user);
        if (before == index_.end() || looks_[before->second] != looks.back()) ++rowRedraws_;
        index.emplace_hint(index.end(), user, i);
    }
    order_ = std::move(users);
    looks_ = std::move(looks);
    // `visibleUsers` is sorted, so the hints above hold; should it not be, the map is still right.
    index_ = std::move(index);
    setShown(*empty_, order_.empty());
    measure();
}

int UsersPanel::rowHeight(const UserLook& look) {
    // Users with the same shown name and marks share one entry. The width is not in the key:
    // measure() empties the cache when the width changes.
    const auto key = std::make_pair(look.shown, look.marks());
    const auto known = heights_.find(key);
    if (known != heights_.end()) return known->second;
    // The probe shows the name and the marks that narrow it; the rest of a row takes no room.
    UserLook measured;
    measured.shown = look.shown;
    measured.speaking = look.speaking;
    measured.directTalk = look.directTalk;
    // The probe must have this text and these marks before it is asked for its height.
    probe_->draw(std::string(), measured);
    const int height = probe_->heightAt(measuredWidth_);
    heights_.emplace(key, height);
    return height;
}

void UsersPanel::measure() {
    // A list off screen (the console before a session, another tab) waits for its first showing:
    // measured now, every name would be measured again at the width it is shown at.
    if (!scroll_->viewport()->isVisible()) {
        // With no offsets the size check in placeRows() fails, so a scroll signal in the meantime
        // places nothing by old positions.
        tops_.clear();
        return;
    }
    const int width = scroll_->viewport()->width();
    if (width != measuredWidth_) {
        // A name may wrap at one width and not at another, so heights from the old width are of no
        // use.
        heights_.clear();
        measuredWidth_ = width;
    }
    // Each entry is the top of a row, and one more closes the list. Heights of 44 and 60 with a
    // spacing of 8, say, give 0, 52 and 120.
    tops_.assign(1, 0);
    tops_.reserve(order_.size() + 1);
    for (const auto& look : looks_) tops_.push_back(tops_.back() + rowHeight(look) + listSpacing);
    // No gap follows the last row: in that example the content is 120 - 8 = 112 pixels high.
    const int height = order_.empty() ? empty_->heightForWidth(width) : tops_.back() - listSpacing;
    if (order_.empty()) empty_->setGeometry(0, 0, width, height);
    // The offsets must be complete by now: a shorter content can move the scroll bar, whose signal
    // runs placeRows() at once.
    if (content_->size() != QSize(width, height)) content_->resize(width, height);
    placeRows();
}

void UsersPanel::placeRows() {
    if (tops_.size() != order_.size() + 1) return;  // between a new list and its measure
    const int top = scroll_->verticalScrollBar()->value();
    const int bottom = top + scroll_->viewport()->height();
    // The first row whose bottom lies below the top of the view, and the first that starts below its end.
    const auto first = static_cast<std::size_t>(std::upper_bound(tops_.begin() + 1, tops_.end(), top) - tops_.begin() - 1);
    // With tops of 0, 52, 120 and 172 and a view from 52 to 120, first is 1 and last is 2, so row
    // 1 alone is on screen. An empty list gives 0 and 0.
    const auto last = static_cast<std::size_t>(std::lower_bound(tops_.begin(), tops_.end() - 1, bottom) - tops_.begin());
    const auto onScreen = [&](std::size_t i) { return i >= first && i < last; };

    // Rows of users that left the screen go back, unless held: hiding a held name would end its
    // talk, so it keeps its row for as long as its user is on the list.
    for (auto it = shown_.begin(); it != shown_.end();) {
        const auto found = index_.find(it->first);
        const bool listed = found != index_.end();
        if (listed && (onScreen(found->second) || it->second->surface().pressed())) {
            ++it;
            continue;
        }
        // A control in use goes out of view with its row, which is someone else's next: the
        // keyboard stays with the list, to come back into the users in view.
        if (QWidget* focused = QApplication::focusWidget(); focused && it->second->isAncestorOf(focused))
            scroll_->setFocus(Qt::OtherFocusReason);
        // Hidden after the focus has moved: Qt passes the focus of a widget being hidden along the
        // window's chain, to whatever control comes next.
        it->second->hide();
        spare_.push_back(it->second);
        it = shown_.erase(it);
    }
    const auto place = [&](std::size_t i, UserRow* row) {
        const QRect area(0, tops_[i], measuredWidth_, tops_[i + 1] - tops_[i] - listSpacing);
        // Geometry and look are set before the row is shown, so a reused row does not appear for a
        // moment at its old place or under its old name.
        if (row->geometry() != area) row->setGeometry(area);
        row->draw(order_[i], looks_[i]);
        if (row->isHidden()) row->show();
    };
    for (std::size_t i = first; i < last; ++i) {
        // For a user without a row this adds a null entry, which is filled from spare_ just below.
        auto& row = shown_[order_[i]];
        if (!row) {
            // The rows that left the view were put back above, so a new one is built when none of
            // them is free, and scrolling on mostly hands the same widgets round.
            if (spare_.empty()) {
                auto* made = new UserRow(model_, content_);
                // The check box and the surface take focus and keys themselves; the filter lets
                // the panel scroll to them and move between users.
                made->checkBox().installEventFilter(this);
                made->surface().installEventFilter(this);
                spare_.push_back(made);
                ++rowsBuilt_;
            }
            row = spare_.back();
            spare_.pop_back();
        }
        place(i, row);
    }
    // What is left here off screen are held rows. The list may have shifted or changed under them,
    // so they too get their place and look. index_.at() finds each one, as the first loop dropped
    // the rows of users no longer listed.
    for (const auto& [user, row] : shown_) {
        const std::size_t i = index_.at(user);
        if (!onScreen(i)) place(i, row);
    }
}

bool UsersPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) measure();
    auto* control = qobject_cast<QWidget*>(watched);
    UserRow* row = control && watched != scroll_->viewport() ? rowOf(control) : nullptr;
    if (row && event->type() == QEvent::FocusIn) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // A Tab is redirected unless movingFocus_ is set. The event is swallowed only if the focus
        // did go elsewhere; if this same control still has it, the event carries on.
        const bool tab = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
        // Tab from outside the list lands wherever the window's chain holds a row's control, and rows
        // are handed from user to user: into the users in view instead.
        if (tab && !movingFocus_ && enterView(reason == Qt::TabFocusReason) && !control->hasFocus()) return true;
        // A click lands where the pointer is: the row does not move under it.
        if (reason != Qt::MouseFocusReason && reason != Qt::PopupFocusReason) bringIntoView(*row);
    } else if (row && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The keypad flag is masked out, so arrows on the keypad count as plain arrows. With
        // Shift, Ctrl or another modifier the key goes on to the control.
        if ((key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && moveByUsers(*row, control, key->key())) return true;
    }
    return RoundedPanel::eventFilter(watched, event);
}

void UsersPanel::refreshProgram() {
    const auto& feeds = model_.programFeeds();
    setShown(*program_, !feeds.empty());
    std::vector<PickerOption> options{{QStringLiteral("Desligado"), QString()}};
    for (const auto& feed : feeds) options.push_back({showable(feed), qt(feed)});
    // The options go in before the selection, which has to find its feed among them.
    setOptions(*picker_, options);
    const auto& levels = model_.audioLevels();
    select(*picker_, qt(programSelection(levels.programFeed, feeds)));

    levelRow_->setEnabled(levels.programFeed.has_value());
    const int tenths = static_cast<int>(std::lround(levels.programDB.value_or(defaultProgramDB) * sliderSteps));
    // During a drag the slider keeps the hand's position: the stored value is a whole decibel and
    // would pull it back at each step.
    if (level_->value() != tenths && !level_->isSliderDown()) {
        // Unblocked, setValue() would run programLevelMoved() and write back to the model: a
        // stored -12.3 would show as -123 and be saved as -12.
        const QSignalBlocker quiet(level_);
        level_->setValue(tenths);
    }
}

void UsersPanel::programChosen(int index) {
    // The item's data holds the feed's own name; the text on view has been through showable() and
    // may differ.
    const QString chosen = picker_->itemData(index).toString();
    // A copy of all the levels, so that setting them back changes the feed and leaves the rest as
    // it was.
    auto levels = model_.audioLevels();
    if (chosen.isEmpty()) {
        levels.programFeed.reset();
    } else {
        levels.programFeed = chosen.toStdString();
    }
    // The choice goes into the model first, as subscribeProgram() is not told which feed was
    // picked.
    model_.setAudioLevels(levels);
    model_.subscribeProgram();
}

void UsersPanel::programLevelMoved(int tenths) {
    // Position -123 is -12.3 decibels and is stored as -12.
    const double stored = wholeDecibels(static_cast<double>(tenths) / sliderSteps);
    auto levels = model_.audioLevels();
    // Moves within one decibel, such as from -121 to -122, store nothing new. A level not yet set
    // equals no number, so the first move is stored.
    if (levels.programDB == stored) return;
    levels.programDB = stored;
    model_.setAudioLevels(levels);
}

}  // namespace veltrano
