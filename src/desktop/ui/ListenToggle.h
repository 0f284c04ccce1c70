#pragma once

#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "ui/PillButton.h"

namespace veltrano {

// The tiles' "Ouvir": not a button but a pill that tells a click from a long press. A click (press
// and release within it, before the long press) calls onTap; holding it for a second without the
// pointer moving more than 10 pixels calls onLongPress at that moment, and the release that follows
// does nothing. While it may not be used it takes no pointer events at all and is drawn at 40 %.
class ListenToggle : public QWidget {
public:
    static constexpr int longPressMilliseconds = 1000;
    static constexpr int longPressSlack = 10;  // pixels the pointer may move during a long press
    // What a screen reader offers in place of the long press.
    static constexpr const char* longPressAction = "Prioridade de escuta";

    explicit ListenToggle(QWidget* parent = nullptr);

    std::function<void()> onTap;
    std::function<void()> onLongPress;

    void setLook(PillLook look);
    const PillLook& look() const { return look_; }
    // Usable or not: without it, no hits and 40 % opacity.
    void setUsable(bool usable);
    bool usable() const { return usable_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void cancel();

    PillLook look_;
    bool usable_ = true;
    bool pressed_ = false;
    bool longPressed_ = false;
    QPoint origin_;
    QTimer longPress_;
};

}  // namespace veltrano
