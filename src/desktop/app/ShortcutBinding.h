#pragma once

#include <QUuid>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace veltrano {

// One keyboard shortcut: a key combination bound to a talk target.
struct ShortcutBinding {
    QUuid id;
    // "ptt" (the current talk selection), "group" (a channel) or "user" (a user).
    std::string target = "ptt";
    // The channel or user name; ignored for "ptt".
    std::string name;
    // The key's scan code as the window system reports it (X11 / evdev key code, 8 to 255).
    std::uint16_t keyCode = 0;
    // The modifier bits below, nothing else.
    std::uint64_t modifiers = 0;
    // The combination as shown; empty until one is recorded, and such a binding never matches.
    std::string label;

    static constexpr std::uint64_t shift = 0x20000;
    static constexpr std::uint64_t control = 0x40000;
    static constexpr std::uint64_t option = 0x80000;   // Alt
    static constexpr std::uint64_t command = 0x100000;  // Super (Meta)
    static constexpr std::uint64_t modifierMask = shift | control | option | command;

    // A binding as the controls page adds it: a fresh id, talk selection, nothing recorded.
    static ShortcutBinding fresh();

    // What a press of it asks for: "ptt", or the target kind, a colon and the name ("group:Palco").
    std::string talkTarget() const;

    bool operator==(const ShortcutBinding&) const = default;
};

using ShortcutBindings = std::vector<ShortcutBinding>;

// The stored form: a JSON array of objects with "id" (upper-case UUID text), "target", "name",
// "keyCode", "modifiers" and "label".
nlohmann::json toJson(const ShortcutBindings& bindings);
// The list when every element has all six keys with values of their types (a key code that fits
// 16 bits, unsigned modifiers, a UUID text); nothing otherwise: one bad element spoils the list.
std::optional<ShortcutBindings> shortcutsFromJson(const nlohmann::json& value);

}  // namespace veltrano
