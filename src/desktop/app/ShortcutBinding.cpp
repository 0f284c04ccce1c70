/*
 * Converts shortcut lists to and from their stored JSON, and builds the talk target a press asks
 * for. On reading, shortcutsFromJson() passes each element to bindingFrom(), which checks the
 * fields before it fills a binding. Only types and sizes are checked, so an unknown target or
 * modifier bits outside the mask come through unchanged.
 */
#include "app/ShortcutBinding.h"

#include <limits>

namespace veltrano {

namespace {

// The library keeps signed and unsigned integers apart, so both are taken: 30 passes in either
// form, while -1 and 30.0 give nothing.
std::optional<std::uint64_t> unsignedFrom(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

std::optional<QUuid> uuidFrom(const std::string& text) {
    // Only the plain 36-character form: braces or other spellings are not what we write.
    if (text.size() != 36) return std::nullopt;
    const QUuid id = QUuid::fromString(QString::fromStdString(text));
    // A failed parse also returns the null id, so only the text tells it from a genuine all-zero
    // UUID.
    if (id.isNull() && text != "00000000-0000-0000-0000-000000000000") return std::nullopt;
    return id;
}

std::optional<ShortcutBinding> bindingFrom(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    // Presence comes first because operator[] on a const JSON object is undefined for a missing
    // key.
    for (const char* key : {"id", "target", "name", "keyCode", "modifiers", "label"}) {
        if (!object.contains(key)) return std::nullopt;
    }
    const auto& id = object["id"];
    const auto& target = object["target"];
    const auto& name = object["name"];
    const auto& label = object["label"];
    if (!id.is_string() || !target.is_string() || !name.is_string() || !label.is_string()) return std::nullopt;
    const auto uuid = uuidFrom(id.get<std::string>());
    const auto keyCode = unsignedFrom(object["keyCode"]);
    const auto modifiers = unsignedFrom(object["modifiers"]);
    // The range test precedes the narrowing cast below: 65535 passes, but 65536 would wrap to 0.
    if (!uuid || !keyCode || !modifiers || *keyCode > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;

    ShortcutBinding binding;
    binding.id = *uuid;
    binding.target = target.get<std::string>();
    binding.name = name.get<std::string>();
    binding.keyCode = static_cast<std::uint16_t>(*keyCode);
    binding.modifiers = *modifiers;
    binding.label = label.get<std::string>();
    return binding;
}

}  // namespace

ShortcutBinding ShortcutBinding::fresh() {
    ShortcutBinding binding;
    binding.id = QUuid::createUuid();
    return binding;
}

std::string ShortcutBinding::talkTarget() const {
    if (target == "ptt") return target;
    return target + ":" + name;
}

nlohmann::json toJson(const ShortcutBindings& bindings) {
    auto list = nlohmann::json::array();
    for (const auto& binding : bindings) {
        // Without braces the text has the 36 characters uuidFrom() demands; with them it would
        // have 38 and be refused on reading.
        list.push_back({{"id", binding.id.toString(QUuid::WithoutBraces).toUpper().toStdString()},
                        {"target", binding.target},
                        {"name", binding.name},
                        {"keyCode", binding.keyCode},
                        {"modifiers", binding.modifiers},
                        {"label", binding.label}});
    }
    return list;
}

std::optional<ShortcutBindings> shortcutsFromJson(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    // An empty array returns this empty list, distinct from the nothing returned for bad data.
    ShortcutBindings bindings;
    for (const auto& element : value) {
        auto binding = bindingFrom(element);
        if (!binding) return std::nullopt;
        bindings.push_back(std::move(*binding));
    }
    return bindings;
}

}  // namespace veltrano
