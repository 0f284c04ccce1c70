// Test support: the display's pointer events counted as the application's windows receive them, so
// that a test waits for its own press, release or wheel to arrive, never for a pause that a busy
// machine outlasts.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace veltrano::testing {

class DeliveredInput : public QObject {
public:
    int presses = 0;
    int releases = 0;
    int wheels = 0;  // one a notch
    int leaves = 0;  // the pointer gone out of a window

    DeliveredInput() { QCoreApplication::instance()->installEventFilter(this); }
    ~DeliveredInput() override {
        if (auto* application = QCoreApplication::instance()) application->removeEventFilter(this);
    }
    DeliveredInput(const DeliveredInput&) = delete;
    DeliveredInput& operator=(const DeliveredInput&) = delete;

protected:
    // The window system's event reaches the window first and the widget in it after that: counted
    // at the window, once.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWindowType() || !event->spontaneous()) return false;
        if (event->type() == QEvent::MouseButtonPress) ++presses;
        if (event->type() == QEvent::MouseButtonRelease) ++releases;
        if (event->type() == QEvent::Wheel) ++wheels;
        if (event->type() == QEvent::Leave) ++leaves;
        return false;
    }
};

}  // namespace veltrano::testing
