/*
 * Finds other programs' windows on an X display by their title, and reads or changes their place
 * and size. The object holds one Xlib connection, opened when it is built and closed when it is
 * destroyed. Callers check usable() first, since the other methods use the connection directly.
 * find() and moveResize() both search the window tree from the root through windowTitled(), anew
 * on each call, so no window id is kept.
 */
#include "DisplayWindows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

Display* display(void* opaque) { return static_cast<Display*>(opaque); }

// The title a window manager shows: _NET_WM_NAME in UTF-8 where the window sets it, else WM_NAME.
std::string titleOf(Display* x, ::Window window) {
    std::string title;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so up to 4096 bytes of title are read. A property of another
    // type returns no items, which leaves the title empty and leads on to WM_NAME.
    if (XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(x, "UTF8_STRING", False), &type, &format, &items, &after, &data) == Success &&
        data) {
        // Format 8 means single bytes, so items is the length in bytes.
        if (format == 8) title.assign(reinterpret_cast<const char*>(data), items);
        XFree(data);
    }
    if (!title.empty()) return title;
    char* name = nullptr;
    if (XFetchName(x, window, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

}  // namespace

// A null name makes Xlib take the display from the DISPLAY variable; the result is null if it
// cannot be opened.
DisplayWindows::DisplayWindows() : display_(XOpenDisplay(nullptr)) {}

DisplayWindows::~DisplayWindows() {
    if (display_) XCloseDisplay(display(display_));
}

bool DisplayWindows::usable() const { return display_ != nullptr; }

DisplayWindows::Geometry DisplayWindows::screen() const {
    Display* x = display(display_);
    return {0, 0, DisplayWidth(x, DefaultScreen(x)), DisplayHeight(x, DefaultScreen(x))};
}

// Searches depth first below the parent, which is not compared itself, for an exact title. Going
// deeper matters because a window manager may put a window inside a frame of its own. Returns 0,
// never a valid window id, when nothing matches.
unsigned long DisplayWindows::windowTitled(unsigned long parent, const std::string& title) {
    Display* x = display(display_);
    ::Window root = 0, up = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, parent, &root, &up, &children, &count)) return 0;
    unsigned long found = 0;
    for (unsigned index = 0; index < count && !found; ++index) {
        XWindowAttributes attributes;
        // Skipping a window that is not viewable skips its whole subtree, and rightly: nothing
        // inside it can be on screen.
        if (!XGetWindowAttributes(x, children[index], &attributes) || attributes.map_state != IsViewable) continue;
        if (titleOf(x, children[index]) == title) found = children[index];
        if (!found) found = windowTitled(children[index], title);
    }
    if (children) XFree(children);
    return found;
}

std::optional<DisplayWindows::Geometry> DisplayWindows::find(const std::string& title) {
    Display* x = display(display_);
    const unsigned long window = windowTitled(DefaultRootWindow(x), title);
    XWindowAttributes attributes;
    if (!window || !XGetWindowAttributes(x, window, &attributes)) return std::nullopt;
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    // The attributes give a position relative to the parent, so the window's own origin is
    // translated to the root. A window at 4,24 inside a frame at 100,50 yields 104,74.
    XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &rootX, &rootY, &child);
    return Geometry{rootX, rootY, attributes.width, attributes.height};
}

bool DisplayWindows::moveResize(const std::string& title, const Geometry& geometry) {
    Display* x = display(display_);
    const unsigned long window = windowTitled(DefaultRootWindow(x), title);
    if (!window) return false;
    XMoveResizeWindow(x, window, geometry.x, geometry.y, static_cast<unsigned>(geometry.width),
                      static_cast<unsigned>(geometry.height));
    // Waits until the server has handled the request; False keeps events already queued.
    XSync(x, False);
    return true;
}

// A geometry of {10, 20, 400, 300} reads "400x300 at 10,20": size first, though the position comes
// first in the struct.
std::string toString(const DisplayWindows::Geometry& geometry) {
    return std::to_string(geometry.width) + "x" + std::to_string(geometry.height) + " at " + std::to_string(geometry.x) +
           "," + std::to_string(geometry.y);
}
