/*
 * Shows one channel, fixed at construction, with a press area over its names and two pills below.
 * The constructor builds the widgets and wires them to the model; refresh then derives their
 * texts, colours and enabled state from it. The mark and listen handlers change only the model,
 * and the new look arrives when the ModelWatch calls refresh. The rules for what may be pressed
 * are static functions of plain values, so they can be evaluated without a tile.
 */
#include "ui/ChannelTile.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "app/ModelWatch.h"
#include "app/VeltranoModel.h"
#include "style/ElidedLabel.h"
#include "style/Palette.h"
#include "style/TextStyle.h"
#include "ui/ListenToggle.h"
#include "ui/PillButton.h"
#include "ui/PressToTalkSurface.h"
#include "ui/TalkButton.h"
#include "ui/ViewText.h"

namespace veltrano {

namespace {

constexpr int tilePadding = 10;
constexpr int tileSpacing = 6;
constexpr int tileRowSpacing = 5;
constexpr int abbreviationSize = 20;
constexpr double tileOpacity = 0.18;
constexpr double idleOpacity = 0.06;

// The large label: one line, shrinking down to half its size where the tile is too narrow.
class AbbreviationLabel : public QWidget {
public:
    explicit AbbreviationLabel(QWidget* parent) : QWidget(parent) {
        // The mouse passes through the text, so it cannot take a press meant for the hold area.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Measured at the full size, so the tile keeps its height when the text has to shrink.
        setFixedHeight(QFontMetrics(sizedFont(abbreviationSize, Weight::bold)).height());
        // The text's length does not ask for width; the label takes what the tile offers and
        // paintEvent fits the text to it.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }

    void setText(const QString& text) {
        // The tile sets the text on each refresh, mostly unchanged; this spares the repaint.
        if (text_ == text) return;
        text_ = text;
        update();
    }
    const QString& text() const { return text_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        int size = abbreviationSize;
        QFont font = sizedFont(size, Weight::bold);
        // Goes down one step at a time from 20 and stops at 10. A text too wide at 20 and 19 but
        // not at 18 is drawn at 18; one still too wide at 10 is cut with an ellipsis below.
        while (size > abbreviationSize / 2 && QFontMetrics(font).horizontalAdvance(text_) > width()) {
            font = sizedFont(--size, Weight::bold);
        }
        painter.setFont(font);
        painter.setPen(colors::primaryText());
        const QString shown = QFontMetrics(font).elidedText(text_, Qt::ElideRight, width());
        painter.drawText(rect(), Qt::AlignCenter, shown);
    }

private:
    QString text_;
};

}  // namespace

// The model is held by reference and must outlive the tile. The channel is moved into channel_, so
// the body reads the member, not the emptied parameter.
ChannelTile::ChannelTile(VeltranoModel& model, std::string channel, QWidget* parent)
    : RoundedPanel(colors::withOpacity(Qt::black, tileOpacity), 18, parent), model_(model), channel_(std::move(channel)) {
    setObjectName("channelTile");
    // A screen reader meets the tile's controls inside it: the channel's name says whose they are.
    setAccessibleName(QString::fromStdString(channel_));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(tilePadding, tilePadding, tilePadding, tilePadding);
    column->setSpacing(tileSpacing);

    hold_ = new QWidget(this);
    hold_->setObjectName("holdArea");
    hold_->setFixedHeight(holdHeight);
    auto* words = new QVBoxLayout(hold_);
    words->setContentsMargins(0, 0, 0, 0);
    words->setSpacing(0);
    auto* abbreviation = new AbbreviationLabel(hold_);
    // Kept as a plain QWidget because AbbreviationLabel exists only in this file. The casts in
    // refresh and abbreviation() rely on this being the one place that sets it.
    abbreviation_ = abbreviation;
    words->addWidget(abbreviation);
    name_ = new ElidedLabel(hold_);
    name_->setObjectName("channelName");
    name_->setFont(textFont(TextStyle::caption2));
    name_->setAlignment(Qt::AlignCenter);
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextColor(*name_, colors::secondaryText());
    words->addWidget(name_);
    // Made after both labels and left out of their layout: in Qt a later sibling lies above
    // earlier ones, so the surface is over the text and gets the press.
    surface_ = new PressToTalkSurface(hold_);
    surface_->setToolTip(QString::fromUtf8(holdHelp));
    column->addWidget(hold_);

    auto* row = new QHBoxLayout;
    row->setSpacing(tileRowSpacing);
    mark_ = new PillButton(this);
    mark_->setObjectName("markButton");
    row->addWidget(mark_, 1);
    listen_ = new ListenToggle(this);
    listen_->setToolTip(QString::fromUtf8(listenHelp));
    // The same word while the pill shows the priority's: what it does has not changed.
    listen_->setAccessibleName(QStringLiteral("Ouvir"));
    row->addWidget(listen_, 1);
    column->addLayout(row);

    connect(mark_, &QAbstractButton::clicked, this, [this] { model_.selectGroup(channel_); });
    // The toggle's callbacks hold the model weakly, as the press surface's do.
    QPointer<VeltranoModel> weak(&model_);
    // Copied so that the callbacks need nothing from the tile itself, only this name and the weak
    // pointer, which turns null when the model is destroyed.
    const std::string name = channel_;
    listen_->onTap = [weak, name] {
        // The lock is tested at the moment of the tap, because refresh passes only the listen
        // right to setUsable.
        if (!weak || weak->lockChannels()) return;
        // Asks for the opposite of the present state: a channel not in the listening set has a
        // count of 0 and is switched on, one in it is switched off.
        weak->setListening(name, weak->listening().count(name) == 0);
    };
    listen_->onLongPress = [weak, name] {
        if (weak) weak->togglePriorityListen(name);
    };
    // The watch comes after the widgets and callbacks are in place, and the direct call below
    // gives the tile its first look without waiting for a change.
    new ModelWatch(model_, [this] { refresh(); }, this);
    refresh();
}

Membership ChannelTile::rightsOn(const VeltranoModel& model, const std::string& channel) {
    const auto& permissions = model.permissions();
    const auto found = permissions.find(channel);
    return found == permissions.end() ? Membership{false, false} : found->second;
}

bool ChannelTile::holdEnabled(bool connected, bool talkRight, bool lockChannels) {
    return connected && talkRight && !lockChannels;
}

// Unlike holding, marking does not ask for a connection, so channels can be picked beforehand. A
// requested talk blocks it, which keeps the selection from being changed here meanwhile.
bool ChannelTile::markEnabled(bool talkRight, bool talkRequested, bool lockChannels) {
    return talkRight && !talkRequested && !lockChannels;
}

QString ChannelTile::abbreviation() const { return static_cast<AbbreviationLabel*>(abbreviation_)->text(); }

void ChannelTile::refresh() {
    const Membership rights = rightsOn(model_, channel_);
    const bool marked = model_.selectedGroups().count(channel_) > 0;
    const bool heard = model_.listening().count(channel_) > 0;
    const bool priority = model_.audioLevels().priorityChannel == channel_;

    static_cast<AbbreviationLabel*>(abbreviation_)->setText(showable(channelAbbreviation(channel_, model_.abbreviations())));
    setText(*name_, channel_);

    // Repeated on each refresh because the connection, the talk right and the lock can all change
    // under a living tile. For a channel "Alfa" the target is "group:Alfa" and the source
    // "mouse:group:Alfa".
    TalkButton::holdToTalk(*surface_, holdEnabled(model_.connected(), rights.talk, model_.lockChannels()), model_, target(),
                           source());

    mark_->setEnabled(markEnabled(rights.talk, model_.talkRequested(), model_.lockChannels()));
    // A marked channel gets the talk colour with black text; an unmarked one a faint white with
    // secondary text.
    mark_->setLook({marked ? colors::talkColor() : colors::withOpacity(Qt::white, idleOpacity),
                    marked ? QColor(Qt::black) : colors::secondaryText(), Symbol::micFill, QStringLiteral("Falar"), QColor(),
                    marked});

    listen_->setUsable(rights.listen);
    // Listening and priority are shown independently: the fill follows heard, while icon, caption
    // and accent follow priority. A priority channel that is not being listened to therefore has
    // the star and "Prior." on the idle background.
    listen_->setLook({heard ? colors::listenColor() : colors::withOpacity(Qt::white, idleOpacity),
                      heard ? QColor(Qt::black) : colors::secondaryText(),
                      priority ? Symbol::starFill : Symbol::headphones,
                      priority ? QStringLiteral("Prior.") : QStringLiteral("Ouvir"),
                      priority ? colors::cyan() : QColor(), heard});
}

}  // namespace veltrano
