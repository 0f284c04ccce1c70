/*
 * Paints the round talk button and holds the press and release rules that hold-to-talk controls
 * share. A refresh reads the model, hands the press surface its enabling and callbacks, and asks
 * for a repaint when the talking state has changed. Presses travel the other way: the surface runs
 * a callback, which activates or stops the talk in the model. The drawing follows the model's
 * state and not the press itself.
 */
#include "ui/TalkButton.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "app/VeltranoModel.h"
#include "style/Palette.h"
#include "style/TextStyle.h"
#include "ui/PressToTalkSurface.h"

namespace veltrano {

namespace {

constexpr qreal ringWidth = 12;
constexpr int labelSpacing = 5;
constexpr int falarSize = 34;
constexpr int smallestTextPixels = 8;

}  // namespace

TalkButton::TalkButton(VeltranoModel& model, QWidget* parent)
    : QWidget(parent), model_(model), surface_(new PressToTalkSurface(this)) {
    setMinimumSize(smallestSide, smallestSide);
    setMaximumSize(side, side);
    surface_->setFocusRounding(side);  // the disc
    // Without this first pass the surface would have no callbacks and talking_ would not match a
    // talk already under way.
    refresh();
}

bool TalkButton::pressEnabled(bool connected, bool hasSelection, bool priorityTalking) {
    return connected && hasSelection && !priorityTalking;
}

bool TalkButton::pressEnabled(const VeltranoModel& model) {
    return pressEnabled(model.connected(), model.hasSelection(), model.priorityTalking());
}

bool TalkButton::releaseEndsTalk(const std::optional<std::string>& gestureSource, bool gestureLatched,
                                 const std::string& source) {
    // An absent gesture source equals no string, so a release with no gesture ends nothing. If
    // another source has taken over the gesture, this control's release leaves that talk running.
    return gestureSource == source && !gestureLatched;
}

bool TalkButton::releaseEndsTalk(const VeltranoModel& model, const std::string& source) {
    return releaseEndsTalk(model.gesture().source(), model.gesture().latched(), source);
}

void TalkButton::holdToTalk(PressToTalkSurface& surface, bool enabled, VeltranoModel& model, const std::string& target,
                            const std::string& source, bool latch) {
    QPointer<VeltranoModel> weak(&model);
    std::function<void()> onLatch;
    if (latch) {
        // Target and source are captured by value, as the caller's strings may be gone when the
        // callback runs. With `latch` false the function stays empty.
        onLatch = [weak, target, source] {
            if (weak) weak->activate(target, source, true);
        };
    }
    surface.updateSurface(
        enabled,
        [weak, target, source] {
            if (weak) weak->activate(target, source, false);
        },
        [weak, source] {
            if (weak && releaseEndsTalk(*weak, source)) weak->stopTalk();
        },
        std::move(onLatch));
}

void TalkButton::refresh() {
    holdToTalk(*surface_, pressEnabled(model_), model_, target, source);
    // Enabling is not drawn here, so only a change of the talking state needs a repaint.
    if (talking_ != model_.talking()) {
        talking_ = model_.talking();
        update();
    }
}

void TalkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor talk = colors::talkColor();

    // The ring: a 12-pixel stroke centred on the circle that fills the button.
    const QRectF frame = QRectF(rect());
    painter.setPen(QPen(talking_ ? colors::withOpacity(talk, 0.4) : colors::withOpacity(Qt::white, 0.07), ringWidth));
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on its path, so half its width inward, 6 pixels, puts the ring's outer
    // edge on the frame. The disc starts at the inner edge: 202 - 2 * 12 = 178 pixels across.
    painter.drawEllipse(frame.adjusted(ringWidth / 2, ringWidth / 2, -ringWidth / 2, -ringWidth / 2));

    const QRectF disc = frame.adjusted(ringWidth, ringWidth, -ringWidth, -ringWidth);
    QLinearGradient gradient(disc.topLeft(), disc.bottomRight());
    gradient.setColorAt(0, talk);
    gradient.setColorAt(1, colors::withOpacity(talk, talking_ ? 0.9 : 0.6));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(disc);

    // A button made smaller for a short window keeps its words inside the disc.
    const double scale = std::min(1.0, static_cast<double>(width()) / side);
    const auto scaled = [scale](QFont font) {
        // At a side of 150 the scale is about 0.74, so 34 pixels become 25. The font has to be
        // sized in pixels: pixelSize() gives -1 for one sized in points, which would end up at the
        // smallest size.
        font.setPixelSize(std::max(smallestTextPixels, static_cast<int>(std::lround(font.pixelSize() * scale))));
        return font;
    };
    const QFont first = scaled(textFont(TextStyle::caption, Weight::bold));
    const QFont word = scaled(sizedFont(falarSize, Weight::bold));
    const QFont hint = scaled(textFont(TextStyle::caption));
    const QString lines[] = {talking_ ? QStringLiteral("TRANSMITINDO") : QStringLiteral("PRESSIONE PARA"),
                             QStringLiteral("FALAR"), QStringLiteral("Segure · duplo clique trava")};
    const QFont fonts[] = {first, word, hint};
    const int gap = static_cast<int>(std::lround(labelSpacing * scale));
    // Three lines and the two gaps between them make one block, which is centred in the height.
    int total = gap * 2;
    for (const auto& font : fonts) total += QFontMetrics(font).height();
    int y = (height() - total) / 2;
    painter.setPen(Qt::black);
    for (int line = 0; line < 3; ++line) {
        const int lineHeight = QFontMetrics(fonts[line]).height();
        painter.setFont(fonts[line]);
        painter.drawText(QRect(0, y, width(), lineHeight), Qt::AlignCenter, lines[line]);
        y += lineHeight + gap;
    }
}

}  // namespace veltrano
