#pragma once

// The keyboard of the X display named by DISPLAY, pressed through the X server itself (XTest), so
// a key reaches the application as an operator's does, with the server's own auto-repeat. Kept
// apart from Qt's headers, which X11's macros break.
class VirtualKeyboard {
public:
    VirtualKeyboard();
    ~VirtualKeyboard();
    VirtualKeyboard(const VirtualKeyboard&) = delete;
    VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

    bool usable() const;
    // The server's auto-repeat for every client, as `xset r rate DELAY RATE` sets it: the first
    // repeat after `delayMilliseconds`, then `perSecond` repeats a second. True when the server
    // took it.
    bool repeatKeys(unsigned delayMilliseconds, unsigned perSecond);
    // `keyCode` is the server's key code (65 for the space bar). `delay` in ms holds the event back
    // in the display server itself, timed by its own clock.
    void key(unsigned keyCode, bool down, unsigned long delay = 0);
    // The server's key code of a key named as X names its symbols ("Right", "space"); 0 when its
    // keyboard has none.
    unsigned keyCodeOf(const char* symbolName);
    // Whether the server holds the key down now (a delayed key-up may still be on its way).
    bool isDown(unsigned keyCode);

private:
    void* display_;
};
