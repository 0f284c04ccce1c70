#include <QPointer>
#include <QTimer>

#include <algorithm>

#include "app/VeltranoModel.h"

namespace veltrano {

namespace {

constexpr const char* remoteSourcePrefix = "remote:";

}  // namespace

void VeltranoModel::startShortcuts() {
    // A list that does not decode stays stored as it is until the operator saves a new one.
    if (const auto stored = settings_->json(Settings::shortcuts)) {
        if (auto list = shortcutsFromJson(*stored)) shortcuts_ = std::move(*list);
    }
    shortcutMonitor_ = std::make_unique<ShortcutMonitor>();
    shortcutMonitor_->bindings = shortcuts_;

    QPointer<VeltranoModel> weak(this);
    shortcutMonitor_->onPress = [weak](const std::string& target, const std::string& source, bool latch) {
        if (weak && weak->talkEntry.activate) weak->talkEntry.activate(target, source, latch);
    };
    shortcutMonitor_->onRelease = [weak](const std::string& source) {
        if (weak) weak->shortcutReleased(source);
    };
    // A server has no talk to press: it never watches keys, and so never completes a recording.
    if (role_ != AppRole::server) shortcutMonitor_->start();
}

void VeltranoModel::shortcutReleased(const std::string& source) {
    // Only the key that pressed lets go, and never a latched talk: a key-up must not end a talk
    // that a button or the HTTP control started.
    if (gesture_.source() != source || gesture_.latched()) return;
    if (talkEntry.stopTalk) talkEntry.stopTalk();
}

bool VeltranoModel::saveShortcuts() {
    shortcutMonitor_->bindings = shortcuts_;
    try {
        settings_->setJson(Settings::shortcuts, toJson(shortcuts_));
    } catch (const nlohmann::json::exception&) {
        // Text that is not UTF-8 cannot be written as JSON: the stored list stays as it was, and the
        // keys work until the application closes.
        if (settingsStatus_ == shortcutsNotEncodedText) return false;
        diagnostics_.record(shortcutsNotEncodedText);
        setSettingsStatus(shortcutsNotEncodedText);
        return false;
    }
    if (!saveSettings(&VeltranoModel::setSettingsStatus)) return false;
    if (settingsStatus_ == shortcutsNotEncodedText) setSettingsStatus({});
    return true;
}

void VeltranoModel::recordShortcut(const QUuid& id) {
    setRecordingShortcut(id);
    QPointer<VeltranoModel> weak(this);
    shortcutMonitor_->recording = [weak, id](std::uint16_t keyCode, std::uint64_t modifiers, const std::string& label) {
        if (weak) weak->shortcutRecorded(id, keyCode, modifiers, label);
    };
}

void VeltranoModel::shortcutRecorded(const QUuid& id, std::uint16_t keyCode, std::uint64_t modifiers,
                                     const std::string& label) {
    const auto own = std::find_if(shortcuts_.begin(), shortcuts_.end(), [&](const auto& binding) { return binding.id == id; });
    if (own == shortcuts_.end()) return;
    setRecordingShortcut(std::nullopt);

    const bool taken = std::any_of(shortcuts_.begin(), shortcuts_.end(), [&](const auto& binding) {
        return binding.id != id && !binding.label.empty() && binding.keyCode == keyCode && binding.modifiers == modifiers;
    });
    if (taken) {
        setSettingsStatus("Essa combinação já está atribuída.");
        return;
    }

    auto updated = shortcuts_;
    auto& binding = updated[static_cast<std::size_t>(own - shortcuts_.begin())];
    binding.keyCode = keyCode;
    binding.modifiers = modifiers;
    binding.label = label;
    setShortcuts(std::move(updated));
    if (saveShortcuts()) setSettingsStatus("Atalho salvo.");
}

void VeltranoModel::removeShortcut(const QUuid& id) {
    // Later, so that the controls page is not holding the row it is removing.
    QTimer::singleShot(0, this, [this, id] {
        auto kept = shortcuts_;
        std::erase_if(kept, [&](const auto& binding) { return binding.id == id; });
        setShortcuts(std::move(kept));
        saveShortcuts();
    });
}

void VeltranoModel::focusLost() {
    shortcutMonitor_->reset();
    if (latched_) return;
    // A press over HTTP control ends by its own lease, not with the window's focus.
    if (gesture_.source() && gesture_.source()->starts_with(remoteSourcePrefix)) return;
    if (talkRequested_ && talkEntry.stopTalk) talkEntry.stopTalk();
}

}  // namespace veltrano
