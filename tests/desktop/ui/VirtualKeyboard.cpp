/*
 * Sends key events to the X server over a connection of its own, separate from the application's.
 * Check usable() before key(), isDown() or keyCodeOf(), which use the connection without testing
 * it for null.
 */
#include "VirtualKeyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

Display* display(void* opaque) { return static_cast<Display*>(opaque); }

}  // namespace

VirtualKeyboard::VirtualKeyboard() : display_(XOpenDisplay(nullptr)) {}

VirtualKeyboard::~VirtualKeyboard() {
    if (display_) XCloseDisplay(display(display_));
}

bool VirtualKeyboard::usable() const {
    int event = 0, error = 0, major = 0, minor = 0;
    return display_ && XTestQueryExtension(display(display_), &event, &error, &major, &minor);
}

bool VirtualKeyboard::repeatKeys(unsigned delayMilliseconds, unsigned perSecond) {
    if (!display_ || perSecond == 0) return false;
    XAutoRepeatOn(display(display_));
    // XKB takes the interval in milliseconds, and the division drops the remainder: 30 a second
    // becomes 33 ms. The values are read back below to confirm them.
    const bool taken = XkbSetAutoRepeatRate(display(display_), XkbUseCoreKbd, delayMilliseconds, 1000 / perSecond);
    XSync(display(display_), False);
    unsigned delay = 0, interval = 0;
    return taken && XkbGetAutoRepeatRate(display(display_), XkbUseCoreKbd, &delay, &interval) &&
           delay == delayMilliseconds && interval == 1000 / perSecond;
}

void VirtualKeyboard::key(unsigned keyCode, bool down, unsigned long delay) {
    XTestFakeKeyEvent(display(display_), keyCode, down ? True : False, delay);
    XFlush(display(display_));
}

bool VirtualKeyboard::isDown(unsigned keyCode) {
    char keys[32] = {};
    XQueryKeymap(display(display_), keys);
    // The server reports one bit per key code: 65 is bit 1 of byte 8.
    return keyCode < 256 && (keys[keyCode / 8] & (1 << (keyCode % 8))) != 0;
}

unsigned VirtualKeyboard::keyCodeOf(const char* symbolName) {
    const KeySym symbol = XStringToKeysym(symbolName);
    return symbol == NoSymbol ? 0 : XKeysymToKeycode(display(display_), symbol);
}
