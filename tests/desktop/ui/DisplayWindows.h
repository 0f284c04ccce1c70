#pragma once

// The windows another program shows on the X display named by DISPLAY, seen and handled from
// outside as the window system sees them. Kept apart from Qt's headers, which X11's macros break.

#include <optional>
#include <string>

class DisplayWindows {
public:
    // A window's client area (without any window manager's frame) in screen coordinates.
    struct Geometry {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool operator==(const Geometry&) const = default;
    };

    DisplayWindows();
    ~DisplayWindows();
    DisplayWindows(const DisplayWindows&) = delete;
    DisplayWindows& operator=(const DisplayWindows&) = delete;

    bool usable() const;
    // The size of the display's first screen.
    Geometry screen() const;
    // The mapped window titled `title` (as a window manager reads it, UTF-8), anywhere in the window tree; nothing while there is none.
    std::optional<Geometry> find(const std::string& title);
    // Moves and resizes the window titled `title` as a window manager does when the user drags it;
    // false when there is no such window.
    bool moveResize(const std::string& title, const Geometry& geometry);

private:
    unsigned long windowTitled(unsigned long parent, const std::string& title);

    void* display_;
};

std::string toString(const DisplayWindows::Geometry& geometry);
