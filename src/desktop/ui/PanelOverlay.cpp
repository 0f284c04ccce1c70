/*
 * Draws a coloured frame and a text badge over another widget without being its child. The state
 * passed in is reduced to one frame kind, which decides visibility, line width, colour and badge
 * wording. Event filters on the panel and the containers around it keep the overlay's geometry in
 * step, and painting then works back from the overlay's own size to the panel's outline.
 */
#include "ui/PanelOverlay.h"

#include <QEvent>
#include <QPainter>

#include "style/Palette.h"
#include "style/TextStyle.h"
#include "ui/ViewText.h"

namespace veltrano {

namespace {

constexpr qreal overlayCornerRadius = 18;
constexpr qreal programLine = 8;
constexpr qreal previewLine = 5;
constexpr qreal priorityLine = 6;
constexpr int badgePaddingX = 14;
constexpr int badgePaddingY = 6;
constexpr int badgeInset = 16;  // from the trailing edge
constexpr int badgeRaise = 14;  // above the top edge

}  // namespace

PanelOverlay::PanelOverlay(QWidget& panel, QWidget* parent) : QWidget(parent), panel_(&panel) {
    setObjectName("panelOverlay");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    // The panel moves with every container between it and this overlay's parent.
    for (QWidget* watched = &panel; watched && watched != parent; watched = watched->parentWidget()) {
        watched->installEventFilter(this);
    }
    followPanel();
}

void PanelOverlay::display(std::optional<TallyState> tally, bool priorityActive, const std::string& lastSpeaker) {
    Frame frame = Frame::none;
    // Priority is tested first, so it wins over either tally; an empty tally matches neither state
    // and leaves no frame.
    if (priorityActive) {
        frame = Frame::priority;
    } else if (tally == TallyState::program) {
        frame = Frame::program;
    } else if (tally == TallyState::preview) {
        frame = Frame::preview;
    }
    const QString speaker = showable(lastSpeaker);
    // The speaker is compared too, because a new name changes the priority banner while the frame
    // stays the same. Repeated calls with unchanged values cost no repaint.
    if (frame == frame_ && speaker == speaker_) return;
    frame_ = frame;
    speaker_ = speaker;
    setVisible(frame_ != Frame::none);
    followPanel();
    update();
}

QString PanelOverlay::badgeText() const {
    switch (frame_) {
    case Frame::none: return {};
    case Frame::preview: return QStringLiteral("PREVIEW");
    case Frame::program: return QStringLiteral("● NO AR");
    case Frame::priority: return QStringLiteral("CHAMADA PRIORITÁRIA · ") + speaker_;
    }
    return {};
}

bool PanelOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched->isWidgetType() && (event->type() == QEvent::Resize || event->type() == QEvent::Move ||
                              event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        followPanel();
    }
    // The base result is passed on, so the watched widget still gets its event.
    return QWidget::eventFilter(watched, event);
}

void PanelOverlay::followPanel() {
    if (!panel_ || !parentWidget()) return;
    const QRect panel(panel_->mapTo(parentWidget(), QPoint(0, 0)), panel_->size());
    // A 400x300 panel at (10, 30) gives an overlay at (4, 6) of 412x330, from which panelRect
    // recovers (6, 24, 400, 300).
    setGeometry(panel.adjusted(-sideMargin, -topMargin, sideMargin, sideMargin));
    raise();
}

QRectF PanelOverlay::panelRect() const {
    return QRectF(sideMargin, topMargin, width() - 2 * sideMargin, height() - topMargin - sideMargin);
}

void PanelOverlay::paintEvent(QPaintEvent*) {
    // Hiding the panel does not hide this overlay, so its visibility is checked here; the guarded
    // pointer turns null once the panel is destroyed.
    if (frame_ == Frame::none || !panel_ || !panel_->isVisible()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    QColor color = colors::red();
    qreal line = priorityLine;
    if (frame_ == Frame::program) line = programLine;
    if (frame_ == Frame::preview) {
        color = colors::green();
        line = previewLine;
    }
    // The stroke is centred on the panel's outline, as a stroked shape of the panel's size is.
    painter.setPen(QPen(color, line));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(panelRect(), overlayCornerRadius, overlayCornerRadius);

    const QFont font = textFont(TextStyle::headline, Weight::bold);
    const QFontMetrics metrics(font);
    const QRectF area = panelRect();
    // A long name ends in an ellipsis within the panel's width.
    const QString text = metrics.elidedText(badgeText(), Qt::ElideRight, int(area.width()) - 2 * (badgePaddingX + badgeInset));
    const QSize badge(metrics.horizontalAdvance(text) + 2 * badgePaddingX, metrics.height() + 2 * badgePaddingY);
    QRectF box;
    if (frame_ == Frame::priority) {
        // The priority banner is centred, while tally badges sit at the right edge.
        box = QRectF(area.center().x() - badge.width() / 2.0, area.top() - badgeRaise, badge.width(), badge.height());
    } else {
        box = QRectF(area.right() - badgeInset - badge.width(), area.top() - badgeRaise, badge.width(), badge.height());
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.setFont(font);
    painter.setPen(frame_ == Frame::preview ? Qt::black : Qt::white);
    painter.drawText(box, Qt::AlignCenter, text);
}

}  // namespace veltrano
