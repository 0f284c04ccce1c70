#pragma once

#include <QObject>

namespace veltrano {

// The wheel scrolls the page and changes no setting by itself: a slider or combo box takes the
// wheel only while it has the focus (clicked, or reached by keyboard), and the wheel never gives it
// the focus. Otherwise a page scrolled with the pointer passing over a level changes that level,
// and a pointer resting on a device picker switches the device, with nothing on screen to say so.
// One filter on the application covers every such control of every page, dialogs included.
class WheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Sets the guard on the application once; further calls do nothing.
void installWheelGuard();

}  // namespace veltrano
