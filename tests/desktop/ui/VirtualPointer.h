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
    // Button 1 is the left, 3 the right.
    void button(bool down, int which = 1);

private:
    void* display_;
};
