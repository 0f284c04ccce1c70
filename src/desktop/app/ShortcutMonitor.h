#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/ShortcutBinding.h"

class QKeyEvent;

namespace veltrano {

// Turns the application's own key events into talk presses and releases: a bound combination
// held down talks, two quick presses of the same key latch. Only while the application is active
// (an application event filter, no global hot key) and no text field is being edited. Main thread.
class ShortcutMonitor : public QObject {
    Q_OBJECT

public:
    // One key event as the handler needs it.
    struct KeyEvent {
        enum class Kind { down, up };
        Kind kind = Kind::down;
        bool repeat = false;
        std::uint16_t keyCode = 0;
        // Every modifier bit the event carries; the handler keeps only those of the mask.
        std::uint64_t modifiers = 0;
        // The key's own text for a label ("A", "F1"); empty when it has none.
        std::string characters;
        // Milliseconds on the window system's clock.
        std::uint64_t timeMilliseconds = 0;
    };

    // The scan code of the space bar on X11 and Wayland (evdev 57 + 8).
    static constexpr std::uint16_t spaceKeyCode = 65;

    ShortcutMonitor() = default;
    ~ShortcutMonitor() override;
    ShortcutMonitor(const ShortcutMonitor&) = delete;
    ShortcutMonitor& operator=(const ShortcutMonitor&) = delete;

    // What key presses are matched against, in order.
    ShortcutBindings bindings;
    // Taken by the next fresh key-down, which then presses nothing.
    std::function<void(std::uint16_t keyCode, std::uint64_t modifiers, const std::string& label)> recording;
    std::function<void(const std::string& target, const std::string& source, bool latch)> onPress;
    std::function<void(const std::string& source)> onRelease;

    // Whether the keyboard is feeding a text field now (the focused widget takes text input).
    std::function<bool()> textFieldFocused;
    // The double-click interval in milliseconds (the platform's own unless replaced).
    std::function<int()> doubleClickInterval;

    // Installs the application event filter once; without an application object there is nothing
    // to watch and it installs nothing.
    void start();
    bool started() const { return installed_; }

    // Forgets every held key and the last press, then releases each held key's source.
    void reset();

    // The handler: true when the event is consumed.
    bool handle(const KeyEvent& event);
    // Whether a fresh key-down would be consumed, without acting on it: a bound key must win over
    // the application's own shortcuts of the same combination.
    bool wouldConsume(const KeyEvent& event) const;

    // A Qt key event in the handler's terms; nothing for keys that cannot be bound (the modifier
    // keys themselves, which the window system reports as keys, and events without a scan code).
    static std::optional<KeyEvent> fromQt(const QKeyEvent& event);
    static std::string label(std::uint16_t keyCode, std::uint64_t modifiers, const std::string& characters);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Press {
        std::uint16_t keyCode;
        std::uint64_t timeMilliseconds;
    };

    const ShortcutBinding* match(const KeyEvent& event) const;
    bool isRepeatOrUp(const KeyEvent& event) const;
    bool editingText() const;

    bool installed_ = false;
    std::map<std::uint16_t, std::string> held_;
    std::optional<Press> previous_;
};

}  // namespace veltrano
