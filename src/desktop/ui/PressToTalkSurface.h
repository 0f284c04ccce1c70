#pragma once

#include <QMetaObject>
#include <QWidget>

#include <functional>

namespace veltrano {

// The invisible press area laid over every hold-to-talk control. It turns mouse and keyboard
// events into three callbacks and guarantees one release for every press that started, whatever
// ends it: the mouse button, Space, Escape, focus moving away, the control leaving the screen or
// being destroyed, the application losing the foreground, or the owner disabling it.
//
// The owner updates it on every redraw (updateSurface()) and never recreates it while a press is held. It
// keeps one bit of state: pressed or not. A double click reports press, release, latch, release;
// the surface does not remember the latch (the owner's release decides). It takes the focus only
// while enabled, and then draws the focus ring round the control it covers, rounded as that
// control is (setFocusRounding).
class PressToTalkSurface : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* accessibleLabel = "PTT. Mantenha pressionado para falar; solte para encerrar.";

    explicit PressToTalkSurface(QWidget* parent = nullptr);
    ~PressToTalkSurface() override;

    // The owner's redraw: new callbacks, then, when disabled while held, one release through the
    // new onUp. Becoming enabled never starts a press. The callbacks may run while the surface is
    // being destroyed, its owner already gone: they reach the model, never the owner's widgets.
    void updateSurface(bool enabled, std::function<void()> onDown, std::function<void()> onUp,
                std::function<void()> onLatch = {});

    // The corner radius of the control beneath; half its shorter side or more for a capsule or a disc.
    void setFocusRounding(double radius);

    bool pressed() const { return pressed_; }
    bool pressEnabled() const { return enabled_; }

    // The press rule: a press on a disabled surface or while one is held does nothing.
    void press(bool latching);
    // The release rule, shared by every event that ends a press.
    void release();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followParent();

    bool enabled_ = false;
    double focusRounding_ = 10;
    bool pressed_ = false;
    std::function<void()> down_;
    std::function<void()> up_;
    std::function<void()> latch_;
    QMetaObject::Connection focusObserver_;
};

}  // namespace veltrano
