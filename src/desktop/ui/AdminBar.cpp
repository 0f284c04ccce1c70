/*
 * Builds the administrator's row and keeps it in step with the model. The constructor lays out the
 * widgets and sets up a ModelWatch that runs refresh; refresh reads the marked channels and the
 * priority state, then hands them to the painted plate and to the press surface lying on it. The
 * plate only draws, while TalkButton::holdToTalk ties the surface to the model under this bar's
 * target and source names. Clearing channels goes straight from the button to the model.
 */
#include "ui/AdminBar.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>

#include "app/ModelWatch.h"
#include "app/VeltranoModel.h"
#include "style/Icons.h"
#include "style/Palette.h"
#include "style/TextStyle.h"
#include "ui/PressToTalkSurface.h"
#include "ui/TalkButton.h"
#include "ui/ViewText.h"

namespace veltrano {

namespace {

constexpr int adminBarRowSpacing = 10;
constexpr int lineSpacing = 6;
constexpr int adminBarVerticalPadding = 9;
constexpr qreal adminBarCornerRadius = 10;
constexpr double idleFill = 0.25;
constexpr double unmarkedOpacity = 0.5;

// The priority area: a word on a rounded plate, red and white on air, orange otherwise.
class PriorityArea : public QWidget {
public:
    explicit PriorityArea(QWidget* parent) : QWidget(parent) {
        setObjectName("priorityArea");
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The height follows the caption font plus 9 pixels above and below, so the plate never
        // cuts the word vertically.
        setFixedHeight(QFontMetrics(textFont(TextStyle::caption, Weight::bold)).height() + 2 * adminBarVerticalPadding);
        setMinimumWidth(120);
    }

    void display(const QString& text, bool onAir, bool dimmed) {
        // An unchanged state costs no repaint, so refresh can call this freely.
        if (text == text_ && onAir == onAir_ && dimmed == dimmed_) return;
        text_ = text;
        onAir_ = onAir;
        dimmed_ = dimmed;
        update();
    }
    const QString& text() const { return text_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Set before anything is drawn, so plate and word fade together: the idle fill of 0.25
        // comes out at 0.125.
        if (dimmed_) painter.setOpacity(unmarkedOpacity);
        painter.setPen(Qt::NoPen);
        painter.setBrush(onAir_ ? colors::red() : colors::withOpacity(colors::orange(), idleFill));
        painter.drawRoundedRect(QRectF(rect()), adminBarCornerRadius, adminBarCornerRadius);
        painter.setFont(textFont(TextStyle::caption, Weight::bold));
        painter.setPen(onAir_ ? QColor(Qt::white) : colors::orange());
        // Leaves 8 pixels free on each side; at the minimum width of 120 the sentence is cut to
        // 104. Only the drawing is shortened: text() still gives it whole.
        const QString shown = painter.fontMetrics().elidedText(text_, Qt::ElideRight, width() - 16);
        painter.drawText(rect(), Qt::AlignCenter, shown);
    }

private:
    QString text_;
    bool onAir_ = false;
    bool dimmed_ = false;
};

}  // namespace

AdminBar::AdminBar(VeltranoModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("adminBar");
    // Two lines: the console gives the bar the width of the channel grid only, and the priority
    // area's sentence needs the whole of it to be read.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(adminBarRowSpacing);
    grid->setVerticalSpacing(lineSpacing);
    grid->addWidget(new SymbolView(Symbol::shieldLeftHalfFilled, colors::orange(), 16, this), 0, 0);
    auto* adm = new QLabel(QStringLiteral("ADM"), this);
    adm->setFont(textFont(TextStyle::caption, Weight::bold));
    grid->addWidget(adm, 0, 1);
    // The empty column takes the spare width and pushes the button to the right edge.
    grid->setColumnStretch(2, 1);
    clear_ = new QPushButton(QStringLiteral("Limpar canais"), this);
    clear_->setObjectName("clearChannels");
    clear_->setToolTip(QString::fromUtf8(clearHelp));
    grid->addWidget(clear_, 0, 3);
    area_ = new PriorityArea(this);
    surface_ = new PressToTalkSurface(area_);
    surface_->setToolTip(QString::fromUtf8(priorityHelp));
    grid->addWidget(area_, 1, 0, 1, 4);
    connect(clear_, &QPushButton::clicked, this, [this] { model_.clearChannels(); });
    new ModelWatch(model_, [this] { refresh(); }, this);
    // Called by hand for the first state; it uses area_ and surface_, so both must exist by now.
    refresh();
}

bool AdminBar::priorityEnabled(bool connected, bool anyMarked, bool talkRequested, bool priorityTalking) {
    // A talk request made elsewhere blocks the area, but the priority call's own request does not:
    // requested with priority on gives true, requested without it gives false.
    return connected && anyMarked && (!talkRequested || priorityTalking);
}

// PriorityArea is known only in this source, so the member is a plain QWidget; the cast holds
// because the constructor puts nothing else there.
QString AdminBar::priorityText() const { return static_cast<PriorityArea*>(area_)->text(); }

void AdminBar::refresh() {
    const bool anyMarked = !model_.selectedGroups().empty();
    const bool onAir = model_.priorityTalking();
    // Dimming follows the marks alone; the connection and a running talk request count only for
    // the hold below.
    static_cast<PriorityArea*>(area_)->display(QString::fromUtf8(onAir ? onAirText : idleText), onAir, !anyMarked);

    // No latch: a double click gives a call only while the first click is held.
    TalkButton::holdToTalk(*surface_, priorityEnabled(model_.connected(), anyMarked, model_.talkRequested(), onAir),
                           model_, target, source, false);
}

}  // namespace veltrano
