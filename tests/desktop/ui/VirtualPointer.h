#pragma once

// The pointer of the X display named by DISPLAY, moved and pressed through the X server itself
// (XTest), so a press reaches the application as an operator's does. Kept apart from Qt's headers,
// which X11's macros break.
class VirtualPointer {
public:
    VirtualPointer();
    ~VirtualPointer();
    VirtualPointer(const VirtualPointer&) = delete;
    VirtualPointer& operator=(const VirtualPointer&) = delete;

    bool usable() const;
    void moveTo(int x, int y);
    // Button 1 is the left, 3 the right. `delay` in ms holds the event back in the display server
    // itself, timed by its own clock.
    void button(bool down, int which = 1, unsigned long delay = 0);
    // Turns the wheel by `notches`: positive away from the operator's hand (down the page), as X
    // reports a wheel, one press and release of button 5 (4 upwards) a notch.
    void wheel(int notches);

private:
    void* display_;
};
