#pragma once

#include <QObject>
#include <QRect>
#include <QTimer>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace veltrano {

class Settings;

// Where the main window opens and where it reopens. On a first open it takes the size its pages are
// laid out for, 1040 by 880, where the screen's available area has room, else the largest size that
// fits (never below the window's minimum), centred in that area. After that it reopens where the
// user left it, as long as that rectangle still lies whole on a screen present now; a rectangle
// left on a monitor since unplugged is not used (and is kept until the user moves the window).
//
// The rectangle kept is the window's client area, without the window manager's frame: a window
// given its geometry before it is shown is placed by its client area, so storing the frame instead
// would move the window by the frame's size at every start. The frame's size is known only once the
// window is shown: on a first open the window is then made smaller where it must, so that its frame
// too lies within the area. A maximised window keeps the rectangle it had before it was maximised
// (and is reopened there, not maximised); a minimised one the rectangle it will come back to.
class WindowPlacement : public QObject {
    Q_OBJECT

public:
    static constexpr QSize preferredSize{1040, 880};
    // A drag reports every step: the rectangle is written once the window has been still this long.
    static constexpr std::chrono::milliseconds saveDelay{1000};

    // Follows `window`'s moves and resizes (it is the placement's parent); also saves when the
    // window is hidden (closed to the tray) and when the application quits. `settings` outlives it.
    WindowPlacement(QWidget& window, Settings& settings);

    // Gives the window its opening geometry; called before it is first shown.
    void place();
    // The same against the given screens: the available areas of all of them, and the one the
    // window opens on when it has no place of its own.
    void place(const std::vector<QRect>& availableAreas, const QRect& openingArea);

    // Writes the window's rectangle now, when it changed.
    void save();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitFrame();

    QWidget& window_;
    Settings& settings_;
    QTimer pending_;
    // The area the frame is still to be fitted into, on a first open.
    std::optional<QRect> framedArea_;
    // Where the first-open rule put the window, until the user moves or resizes it.
    std::optional<QRect> opened_;
};

QRect firstOpenGeometry(const QRect& available, QSize minimum);
// `stored` when it is at least `minimum` and lies whole in one of `availableAreas`.
std::optional<QRect> restorableGeometry(const QRect& stored, const std::vector<QRect>& availableAreas, QSize minimum);

// The stored form: "WIDTHxHEIGHT+X+Y" in desktop coordinates, a negative X or Y written with "-" in
// place of "+" (a screen left of or above the primary one).
std::string geometryText(const QRect& geometry);
std::optional<QRect> geometryFromText(const std::string& text);

}  // namespace veltrano
