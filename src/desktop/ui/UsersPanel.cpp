#include "ui/UsersPanel.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <unordered_map>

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
constexpr int listSpacing = 8;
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
    }
    void setSymbol(Symbol symbol, const QColor& color) {
        if (symbol == symbol_ && color == color_) return;
        symbol_ = symbol;
        color_ = color;
        update();
    }
    Symbol symbol() const { return symbol_; }

protected:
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

UserRow::UserRow(VeltranoModel& model, std::string user, QWidget* parent)
    : RoundedPanel(colors::withOpacity(Qt::white, 0.04), rowCornerRadius, parent), model_(model), user_(std::move(user)) {
    setObjectName("userRow");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(rowSideMargin, 0, rowSideMargin, 0);
    row->setSpacing(8);

    check_ = new SymbolButton(this);
    check_->setObjectName("includeUser");
    check_->setToolTip(QStringLiteral("Incluir %1 no PTT dos selecionados").arg(showable(user_)));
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
    surface_ = new PressToTalkSurface(hold_);
    row->addWidget(hold_, 1);

    connect(check_, &QAbstractButton::clicked, this, [this] { model_.selectUser(user_); });
}

bool UserRow::checkEnabled(bool talkRequested, bool direct) { return direct && !talkRequested; }
bool UserRow::holdEnabled(bool connected, bool direct) { return connected && direct; }

bool UserRow::checked() const { return static_cast<SymbolButton*>(check_)->symbol() == Symbol::checkmarkSquareFill; }
QWidget& UserRow::speakingMark() { return *speaking_; }
QWidget& UserRow::directMark() { return *direct_; }

bool UserRow::refresh(bool direct) {
    const bool selected = model_.selectedUsers().count(user_) > 0;
    const bool speaking = model_.speakingUsers().count(user_) > 0;
    const bool directTalk = model_.directTarget() == user_;
    const bool online = model_.online().count(user_) > 0;
    Look look{direct, selected, speaking, directTalk, online, model_.talkRequested(), model_.connected(), model_.shown(user_)};
    if (look_ == look) return false;
    look_ = std::move(look);

    highlighted_ = directTalk || speaking;
    setFill(highlighted_ ? colors::withOpacity(colors::talkColor(), 0.14) : colors::withOpacity(Qt::white, 0.04));
    static_cast<SymbolButton*>(check_)->setSymbol(selected ? Symbol::checkmarkSquareFill : Symbol::square,
                                                  selected ? colors::talkColor() : colors::secondaryText());
    check_->setEnabled(checkEnabled(model_.talkRequested(), direct));

    dot_->setColor(online ? colors::talkColor() : colors::gray());
    setText(*name_, model_.shown(user_));
    setTextColor(*name_, speaking ? colors::talkColor() : colors::primaryText());
    setShown(*speaking_, speaking);
    setShown(*direct_, directTalk);
    // The surface lies over the marks: it carries their help.
    const QString help = speaking ? QStringLiteral("Recebendo áudio de %1").arg(showable(user_)) : QString();
    if (surface_->toolTip() != help) surface_->setToolTip(help);

    TalkButton::holdToTalk(*surface_, holdEnabled(model_.connected(), direct), model_, target(), source());
    return true;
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

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("userList");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumHeight(listMinimumHeight);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    list_ = new QVBoxLayout(content);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(listSpacing);
    empty_ = caption(QString::fromUtf8(emptyText), TextStyle::caption, colors::secondaryText(), content);
    empty_->setObjectName("noUsers");
    list_->addWidget(empty_);
    list_->addStretch();
    scroll->setWidget(content);
    // The scroll area paints what it holds; the list lies on the panel itself.
    content->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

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
    refresh();
}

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
    connect(picker_, &QComboBox::activated, this, [this](int index) { programChosen(index); });

    levelRow_ = new QWidget(program_);
    levelRow_->setObjectName("programLevelRow");
    auto* row = new QHBoxLayout(levelRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new SymbolView(Symbol::speakerWave1, colors::secondaryText(), 14, levelRow_));
    level_ = new QSlider(Qt::Horizontal, levelRow_);
    level_->setObjectName("programLevel");
    level_->setRange(programMinimumDB * sliderSteps, programMaximumDB * sliderSteps);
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
    if (chosen && std::find(feeds.begin(), feeds.end(), *chosen) != feeds.end()) return *chosen;
    return "";
}

double UsersPanel::wholeDecibels(double value) { return std::round(value); }

std::vector<UserRow*> UsersPanel::rows() const {
    std::vector<UserRow*> shown;
    for (const auto& user : order_) shown.push_back(rows_.at(user));
    return shown;
}

UserRow* UsersPanel::row(const std::string& user) const {
    const auto found = rows_.find(user);
    return found == rows_.end() ? nullptr : found->second;
}

void UsersPanel::refresh() {
    refreshRows();
    refreshProgram();
    setText(*lastSpeaker_, model_.lastSpeaker());
}

void UsersPanel::refreshRows() {
    const TextList users = model_.visibleUsers();
    if (users != order_) placeRows(users);
    // The direct users looked up once for every row, not walked per row.
    const auto& directUsers = model_.directUsers();
    const TextSet direct(directUsers.begin(), directUsers.end());
    for (const auto& [user, row] : rows_)
        if (row->refresh(direct.contains(user))) ++rowRedraws_;
    setShown(*empty_, users.empty());
}

void UsersPanel::placeRows(const TextList& users) {
    // Rows go only when their user does; the others stay the same widgets, in the new order, so a
    // name held under the hand keeps its press. Every row comes off the list and goes back in one
    // pass, whatever changed: no row is looked for in the list or among the users.
    std::unordered_map<QWidget*, QLayoutItem*> items;
    QLayoutItem* stretch = nullptr;
    while (list_->count() > 1) {  // all but the empty text, from the end
        QLayoutItem* item = list_->takeAt(list_->count() - 1);
        if (item->widget()) items.emplace(item->widget(), item);
        else stretch = item;
    }
    QWidget* content = empty_->parentWidget();
    std::map<std::string, UserRow*> placed;
    for (const auto& user : users) {
        const auto kept = rows_.find(user);
        if (kept == rows_.end()) {
            auto* row = new UserRow(model_, user, content);
            list_->addWidget(row);
            placed.emplace(user, row);
            continue;
        }
        list_->addItem(items.at(kept->second));
        placed.emplace(user, kept->second);
        rows_.erase(kept);
    }
    for (const auto& [user, gone] : rows_) {
        delete items.at(gone);
        gone->hide();
        gone->deleteLater();
    }
    if (stretch) list_->addItem(stretch);
    rows_ = std::move(placed);
    order_ = users;
}

void UsersPanel::refreshProgram() {
    const auto& feeds = model_.programFeeds();
    setShown(*program_, !feeds.empty());
    std::vector<PickerOption> options{{QStringLiteral("Desligado"), QString()}};
    for (const auto& feed : feeds) options.push_back({showable(feed), qt(feed)});
    setOptions(*picker_, options);
    const auto& levels = model_.audioLevels();
    select(*picker_, qt(programSelection(levels.programFeed, feeds)));

    levelRow_->setEnabled(levels.programFeed.has_value());
    const int tenths = static_cast<int>(std::lround(levels.programDB.value_or(defaultProgramDB) * sliderSteps));
    if (level_->value() != tenths && !level_->isSliderDown()) {
        const QSignalBlocker quiet(level_);
        level_->setValue(tenths);
    }
}

void UsersPanel::programChosen(int index) {
    const QString chosen = picker_->itemData(index).toString();
    auto levels = model_.audioLevels();
    if (chosen.isEmpty()) {
        levels.programFeed.reset();
    } else {
        levels.programFeed = chosen.toStdString();
    }
    model_.setAudioLevels(levels);
    model_.subscribeProgram();
}

void UsersPanel::programLevelMoved(int tenths) {
    const double stored = wholeDecibels(static_cast<double>(tenths) / sliderSteps);
    auto levels = model_.audioLevels();
    if (levels.programDB == stored) return;
    levels.programDB = stored;
    model_.setAudioLevels(levels);
}

}  // namespace veltrano
