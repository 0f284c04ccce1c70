/*
 * Sends pointer events to the X server over its own connection, flushing Xlib's buffer so they
 * leave at once. Check usable() first, as the other methods do not test the connection for null.
 */
#include "VirtualPointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

Display* display(void* opaque) { return static_cast<Display*>(opaque); }

}  // namespace

VirtualPointer::VirtualPointer() : display_(XOpenDisplay(nullptr)) {}

VirtualPointer::~VirtualPointer() {
    if (display_) XCloseDisplay(display(display_));
}

bool VirtualPointer::usable() const {
    int event = 0, error = 0, major = 0, minor = 0;
    return display_ && XTestQueryExtension(display(display_), &event, &error, &major, &minor);
}

void VirtualPointer::moveTo(int x, int y) {
    // Screen -1 means the screen the pointer is already on.
    XTestFakeMotionEvent(display(display_), -1, x, y, CurrentTime);
    XFlush(display(display_));
}

void VirtualPointer::button(bool down, int which, unsigned long delay) {
    XTestFakeButtonEvent(display(display_), static_cast<unsigned>(which), down ? True : False, delay);
    XFlush(display(display_));
}

void VirtualPointer::wheel(int notches) {
    const unsigned which = notches > 0 ? 5 : 4;
    // -2 gives two clicks of button 4, and 0 gives none.
    for (int notch = 0; notch < (notches > 0 ? notches : -notches); ++notch) {
        XTestFakeButtonEvent(display(display_), which, True, CurrentTime);
        XTestFakeButtonEvent(display(display_), which, False, CurrentTime);
    }
    XFlush(display(display_));
}
