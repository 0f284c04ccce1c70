#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>

#include "protocol/Tally.h"

namespace veltrano {

// Laid over the console's main panel: the studio tally frame with its "● NO AR" or "PREVIEW" badge,
// or, while a priority call is heard, the red frame with its banner (which hides the tally). It
// takes no mouse events, so the controls under it keep working. It covers the panel and a margin
// above it, where the badges stand out over the panel's edge.
class PanelOverlay : public QWidget {
public:
    // Above the panel: the badges are moved 14 pixels up from its top edge.
    static constexpr int topMargin = 24;
    // Around the other edges: half of the widest frame line lies outside the panel.
    static constexpr int sideMargin = 6;

    PanelOverlay(QWidget& panel, QWidget* parent);

    // What to draw; a change repaints.
    void display(std::optional<TallyState> tally, bool priorityActive, const std::string& lastSpeaker);

    enum class Frame { none, preview, program, priority };
    Frame frame() const { return frame_; }
    QString badgeText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followPanel();
    QRectF panelRect() const;

    QPointer<QWidget> panel_;
    Frame frame_ = Frame::none;
    QString speaker_;
};

}  // namespace veltrano
