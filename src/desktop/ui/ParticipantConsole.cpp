#include "ui/ParticipantConsole.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "app/ModelWatch.h"
#include "app/VeltranoModel.h"
#include "style/BrandMark.h"
#include "style/ElidedLabel.h"
#include "style/Icons.h"
#include "style/Palette.h"
#include "style/RoundedPanel.h"
#include "style/SoftButtonStyle.h"
#include "style/TextStyle.h"
#include "ui/ConnectionBar.h"
#include "ui/LoginPanel.h"
#include "ui/PanelOverlay.h"
#include "ui/TalkButton.h"
#include "ui/TalkControls.h"
#include "ui/ViewText.h"

namespace veltrano {

namespace {

constexpr int consoleSpacing = 12;
constexpr int mainPadding = 14;
constexpr int mainSpacing = 12;
constexpr int talkSpacing = 6;
// Either side of the line between the tiles and the talk area: at the smallest window, beside a
// scroll bar, the tiles at their narrowest leave the talk area just the width of "Fechar microfone".
constexpr int bodySpacing = 5;
constexpr int sidePanelWidth = 240;
constexpr int gridColumns = 3;
constexpr int gridSpacing = 10;
constexpr int placeholderHeight = 104;
constexpr int tileMinimumWidth = 144;
constexpr int statusLineHeight = 32;
constexpr int statusLines = 2;
constexpr int endReasonLines = 3;
constexpr const char* legend = "VERDE · falar   AZUL · ouvir   segure Ouvir 1 s · prioridade";

QLabel* secondaryLabel(const QString& text, TextStyle style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(textFont(style));
    setTextColor(*label, colors::secondaryText());
    return label;
}

// `spoken`: what a screen reader says of the arrow, which shows no words.
QPushButton* chevron(Symbol symbol, const char* name, const char* spoken, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setAccessibleName(QString::fromUtf8(spoken));
    SoftButtonStyle::setSymbol(*button, symbol);
    return button;
}

// Holds the talk button as the largest square the space left allows, between the button's
// smallest and its full size, centred: the disc shrinks before anything under it leaves the screen.
// It asks for the full width, and for no more height than the square its width allows: a talk
// area narrowed by the tiles spends no height above and below a smaller disc.
class DiscFrame : public QWidget {
public:
    DiscFrame(TalkButton& button, QWidget* parent) : QWidget(parent), button_(button) {
        button_.setParent(this);
        setMinimumSize(TalkButton::smallestSide, TalkButton::smallestSide);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    }
    QSize sizeHint() const override { return {TalkButton::side, squareFor(width())}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        const int side = squareFor(std::min(width(), height()));
        button_.setGeometry((width() - side) / 2, (height() - side) / 2, side, side);
        if (event->oldSize().width() != width()) updateGeometry();
    }

private:
    static int squareFor(int side) { return std::clamp(side, TalkButton::smallestSide, TalkButton::side); }

    TalkButton& button_;
};

}  // namespace

ParticipantConsole::ParticipantConsole(VeltranoModel& model, const WindowParts& parts, QWidget* parent)
    : QWidget(parent), model_(model), parts_(parts), watch_(new ModelWatch(model, [this] { refresh(); }, this)) {
    setObjectName("participant");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(consoleSpacing);

    column->addWidget(buildSignIn());
    bar_ = new ConnectionBar(model_, this);
    column->addWidget(bar_);

    consolePanel_ = new QWidget(this);
    consolePanel_->setObjectName("consolePanel");
    auto* panelRow = new QHBoxLayout(consolePanel_);
    panelRow->setContentsMargins(0, 0, 0, 0);
    panelRow->setSpacing(consoleSpacing);
    panelRow->addWidget(buildMainPanel(), 1, Qt::AlignTop);
    QWidget* side = parts_.usersPanel ? parts_.usersPanel(model_, consolePanel_) : new QWidget(consolePanel_);
    side->setFixedWidth(sidePanelWidth);
    // The side panel takes the height the window has, for its list of users to grow into.
    panelRow->addWidget(side);
    column->addWidget(consolePanel_, 1);

    auto* statusLine = new QWidget(this);
    statusLine->setMinimumHeight(statusLineHeight);
    auto* statusRow = new QHBoxLayout(statusLine);
    statusRow->setContentsMargins(0, 0, 0, 0);
    dot_ = new StatusDot(8, statusLine);
    statusRow->addWidget(dot_);
    status_ = new ElidedLabel(statusLine, statusLines);
    status_->setObjectName("status");
    status_->setFont(textFont(TextStyle::callout));
    statusRow->addWidget(status_, 1);
    column->addWidget(statusLine);
    column->addStretch();

    // Over the main panel and the gap above it, drawn above every sibling.
    overlay_ = new PanelOverlay(*main_, this);
    refresh();
}

QWidget& ParticipantConsole::mainPanel() { return *main_; }

QWidget* ParticipantConsole::buildSignIn() {
    signIn_ = new RoundedPanel(colors::withOpacity(colors::panel(), 0.7), 24, this);
    signIn_->setObjectName("signIn");
    auto* column = new QVBoxLayout(signIn_);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(20);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(18);
    auto* mark = new BrandMark(signIn_);
    mark->setFixedSize(84, 84);
    heading->addWidget(mark);
    auto* words = new QVBoxLayout;
    words->setSpacing(6);
    // Centred beside the taller mark: the row's height goes above and below, not between the lines.
    words->addStretch();
    auto* title = new QLabel(QStringLiteral("TOLV VELTRANO"), signIn_);
    title->setFont(sizedFont(26, Weight::bold));
    words->addWidget(title);
    words->addWidget(secondaryLabel(QStringLiteral("Sua equipe, na mesma conversa."), TextStyle::body, signIn_));
    words->addStretch();
    heading->addLayout(words);
    heading->addStretch();
    column->addLayout(heading);

    // Why the last session ended, above the form and so never below the fold: the status line
    // under the form moves on to the reconnect attempts.
    endReason_ = new ElidedLabel(signIn_, endReasonLines);
    endReason_->setObjectName("sessionEndReason");
    endReason_->setFont(textFont(TextStyle::callout, Weight::medium));
    setTextColor(*endReason_, colors::orange());
    column->addWidget(endReason_);

    loginHolder_ = new QWidget(signIn_);
    auto* holder = new QVBoxLayout(loginHolder_);
    holder->setContentsMargins(20, 20, 20, 20);
    column->addWidget(loginHolder_);
    return signIn_;
}

QWidget* ParticipantConsole::buildMainPanel() {
    main_ = new RoundedPanel(colors::panel(), 18, consolePanel_);
    main_->setObjectName("mainPanel");
    auto* column = new QVBoxLayout(main_);
    column->setContentsMargins(mainPadding, mainPadding, mainPadding, mainPadding);
    column->setSpacing(mainSpacing);

    auto* header = new QHBoxLayout;
    previous_ = chevron(Symbol::chevronLeft, "previousPage", "Página anterior", main_);
    header->addWidget(previous_);
    auto* title = new QVBoxLayout;
    title->setSpacing(1);
    auto* group = secondaryLabel(QStringLiteral("GRUPO"), TextStyle::caption2, main_);
    group->setFont(tracked(textFont(TextStyle::caption2, Weight::bold), 2));
    title->addWidget(group);
    pageName_ = new ElidedLabel(main_);
    pageName_->setObjectName("pageName");
    pageName_->setFont(textFont(TextStyle::headline));
    title->addWidget(pageName_);
    header->addLayout(title);
    next_ = chevron(Symbol::chevronRight, "nextPage", "Próxima página", main_);
    header->addWidget(next_);
    counter_ = secondaryLabel(QString(), TextStyle::caption2, main_);
    counter_->setObjectName("pageCounter");
    header->addWidget(counter_);
    header->addStretch();
    lock_ = new QWidget(main_);
    lock_->setObjectName("channelsLocked");
    auto* lockRow = new QHBoxLayout(lock_);
    lockRow->setContentsMargins(0, 0, 0, 0);
    lockRow->setSpacing(4);
    lockRow->addWidget(new SymbolView(Symbol::lockFill, colors::secondaryText(), 10, lock_));
    lockRow->addWidget(secondaryLabel(QStringLiteral("Canais fixos"), TextStyle::caption2, lock_));
    header->addWidget(lock_);
    header->addWidget(secondaryLabel(QString::fromUtf8(legend), TextStyle::caption2, main_));
    column->addLayout(header);
    connect(previous_, &QPushButton::clicked, this, [this] { model_.changePage(-1); });
    connect(next_, &QPushButton::clicked, this, [this] { model_.changePage(1); });

    // The channels and the talk area side by side: stacked, two rows of tiles and the administrator
    // bar leave no room for the talk button in the smallest window.
    auto* body = new QHBoxLayout;
    body->setSpacing(bodySpacing);
    auto* channels = new QVBoxLayout;
    channels->setSpacing(gridSpacing);
    body->addLayout(channels, 1);
    column->addLayout(body, 1);

    emptyChannels_ = new QWidget(main_);
    emptyChannels_->setObjectName("noChannels");
    emptyChannels_->setMinimumHeight(100);
    auto* empty = new QVBoxLayout(emptyChannels_);
    empty->setSpacing(12);
    empty->addStretch();
    empty->addWidget(new SymbolView(Symbol::antennaRadiowaves, colors::secondaryText(), 30, emptyChannels_), 0,
                     Qt::AlignHCenter);
    auto* emptyText = secondaryLabel(QStringLiteral("Seus canais aparecem ao conectar."), TextStyle::body, emptyChannels_);
    emptyText->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptyText);
    empty->addStretch();
    channels->addWidget(emptyChannels_);

    grid_ = new QWidget(main_);
    grid_->setObjectName("channelGrid");
    gridLayout_ = new QGridLayout(grid_);
    gridLayout_->setContentsMargins(0, 0, 0, 0);
    gridLayout_->setHorizontalSpacing(gridSpacing);
    gridLayout_->setVerticalSpacing(gridSpacing);
    // Tiles keep the width their "Falar" and "Ouvir" need; the talk button beside them gives way first.
    for (int index = 0; index < gridColumns; ++index) {
        gridLayout_->setColumnStretch(index, 1);
        gridLayout_->setColumnMinimumWidth(index, tileMinimumWidth);
    }
    channels->addWidget(grid_);

    adminRow_ = new QWidget(main_);
    adminRow_->setObjectName("adminRow");
    auto* admin = new QHBoxLayout(adminRow_);
    admin->setContentsMargins(0, 0, 0, 0);
    admin->setSpacing(10);
    if (parts_.adminBar) admin->addWidget(parts_.adminBar(model_, adminRow_));
    channels->addWidget(adminRow_);
    channels->addStretch();

    auto* divider = new QFrame(main_);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedWidth(1);
    divider->setStyleSheet(QStringLiteral("background: rgba(255,255,255,26); border: none;"));
    body->addWidget(divider);

    auto* talk = new QVBoxLayout;
    talk->setSpacing(talkSpacing);
    name_ = new ElidedLabel(main_);
    name_->setObjectName("participantName");
    name_->setFont(textFont(TextStyle::title, Weight::bold));
    name_->setAlignment(Qt::AlignCenter);
    talk->addWidget(name_);
    talkButton_ = new TalkButton(model_, main_);
    talk->addWidget(new DiscFrame(*talkButton_, main_), 1);
    talkControls_ = new TalkControls(model_, main_);
    talk->addWidget(talkControls_);
    body->addLayout(talk);
    return main_;
}

std::string ParticipantConsole::participantName(const VeltranoModel& model) {
    if (!model.displayName().empty()) return model.displayName();
    if (model.invitation()) return model.invitation()->user;
    return "Participante";
}

void ParticipantConsole::refreshSignIn() {
    // A refused sign-in that the reconnect policy tries again keeps its form on screen, with what
    // the operator typed and why it failed, rather than taking it away for each attempt.
    const bool shown = !model_.connected() && (!model_.joining() || model_.signInRetrying());
    setShown(*signIn_, shown);
    setText(*endReason_, model_.sessionEndReason());
    setShown(*endReason_, !model_.sessionEndReason().empty());
    // The form lives while it is on screen: it starts over (no stale message, no search running)
    // each time the operator is signed out again.
    if (shown && !login_) {
        login_ = new LoginPanel(model_.settings().store(), [this](const Invitation& invitation) {
            model_.signIn(invitation);
        }, loginHolder_);
        shownFailure_.clear();
        loginHolder_->layout()->addWidget(login_);
    }
    if (shown && login_) {
        // A sign-in the central refused shows by the button the operator presses again: the status
        // line may be below the fold, and reconnect attempts write over it. A form kept up through
        // the retries shows a new failure as it comes.
        const auto& invitation = model_.invitation();
        const auto& failure = model_.signInFailure();
        if (invitation && invitation->passwordLogin.value_or(false) && !failure.empty() && failure != shownFailure_) {
            login_->showFailure(failure);
        }
        shownFailure_ = failure;
    } else if (!shown && login_) {
        login_->hide();
        login_->deleteLater();
        login_ = nullptr;
    }
}

void ParticipantConsole::rebuildGrid(const std::vector<std::string>& channels) {
    if (channels == gridChannels_ && gridItems_.size() == channels.size()) return;
    // Reconciled by slot: a slot that still shows the same channel keeps its tile, so a tile held
    // under the hand keeps its press whatever happens to the other slots.
    for (std::size_t slot = channels.size(); slot < gridItems_.size(); ++slot) {
        gridLayout_->removeWidget(gridItems_[slot]);
        gridItems_[slot]->hide();
        gridItems_[slot]->deleteLater();
    }
    gridItems_.resize(std::min(gridItems_.size(), channels.size()));
    for (std::size_t slot = 0; slot < channels.size(); ++slot) {
        const bool kept = slot < gridItems_.size() && slot < gridChannels_.size() && gridChannels_[slot] == channels[slot];
        if (kept) continue;
        if (slot < gridItems_.size()) {
            gridLayout_->removeWidget(gridItems_[slot]);
            gridItems_[slot]->hide();
            gridItems_[slot]->deleteLater();
        }
        QWidget* item = nullptr;
        if (channels[slot].empty() || !parts_.channelTile) {
            auto* blank = new RoundedPanel(colors::withOpacity(Qt::black, 0.08), 18, grid_);
            blank->setObjectName("blankTile");
            blank->setFixedHeight(placeholderHeight);
            auto* dash = secondaryLabel(QStringLiteral("—"), TextStyle::body, blank);
            dash->setAlignment(Qt::AlignCenter);
            auto* centre = new QVBoxLayout(blank);
            centre->addWidget(dash);
            item = blank;
        } else {
            item = parts_.channelTile(model_, channels[slot], grid_);
        }
        gridLayout_->addWidget(item, static_cast<int>(slot) / gridColumns, static_cast<int>(slot) % gridColumns);
        if (slot < gridItems_.size()) {
            gridItems_[slot] = item;
        } else {
            gridItems_.push_back(item);
        }
    }
    gridChannels_ = channels;
}

void ParticipantConsole::refresh() {
    refreshSignIn();
    bar_->refresh();

    const bool connected = model_.connected();
    setShown(*consolePanel_, connected);

    const auto page = model_.currentPage();
    const auto pageCount = model_.pages().size();
    setText(*pageName_, page ? page->name : std::string("Canais"));
    previous_->setEnabled(pageCount >= 2);
    next_->setEnabled(pageCount >= 2);
    setShown(*counter_, pageCount >= 2);
    setText(*counter_, QStringLiteral("%1/%2").arg(model_.pageIndex() + 1).arg(pageCount));
    setShown(*lock_, model_.lockChannels());

    const bool noChannels = model_.permissions().empty();
    setShown(*emptyChannels_, noChannels);
    setShown(*grid_, !noChannels);
    rebuildGrid(page ? page->channels : std::vector<std::string>{});
    setShown(*adminRow_, model_.isAdmin());

    setText(*name_, participantName(model_));
    talkButton_->refresh();
    talkControls_->refresh();
    overlay_->display(model_.tally(), model_.priorityActive(), model_.lastSpeaker());

    dot_->setColor(model_.talking() ? colors::talkColor() : colors::gray());
    setText(*status_, model_.status());
}

}  // namespace veltrano
