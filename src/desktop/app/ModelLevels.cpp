// The participant's level settings: kept per server and user, applied to the audio path at once,
// and the send gains told to the central.
#include "app/VeltranoModel.h"

namespace veltrano {

namespace {

// Where a stored value that no longer reads as level settings is kept, so that nobody's settings
// vanish silently when they are replaced by the defaults. Outside the prefix of the live keys.
constexpr const char* unreadableLevelsPrefix = "audio.levels.unreadable.v05.";

// The settings store reads "/" and "\" in a key as structure, so "a/b" and "a\b" would meet in one
// key, and "a//b" in "a/b". Escaped (with "%" itself), every server and user keeps a key of its own.
std::string keySafe(const std::string& text) {
    std::string safe;
    safe.reserve(text.size());
    for (const char c : text) {
        if (c == '%') safe += "%25";
        else if (c == '/') safe += "%2F";
        else if (c == '\\') safe += "%5C";
        else safe += c;
    }
    return safe;
}

}  // namespace

std::optional<std::string> VeltranoModel::levelsKey() const {
    if (!invitation_) return std::nullopt;
    const auto& where = invitation_->relay ? invitation_->relay->url : invitation_->host;
    return Settings::audioLevelsPrefix +
           keySafe(where + ":" + std::to_string(invitation_->port) + "." + invitation_->user);
}

void VeltranoModel::audioLevelsObserver() {
    levelProcessor_.update(audioLevels_);
    if (const auto key = levelsKey()) {
        settings_->setJson(key->c_str(), nlohmann::json(audioLevels_));
        saveSettings(&VeltranoModel::setLevelsStatus);
    }
    sendLevels();
}

void VeltranoModel::loadLevels() {
    const auto key = levelsKey();
    if (key && settings_->contains(key->c_str())) {
        if (const auto stored = settings_->json(key->c_str())) {
            if (auto settings = levelSettingsFromJson(*stored)) {
                setAudioLevels(std::move(*settings));
                return;
            }
        }
        const auto backup = unreadableLevelsPrefix + key->substr(std::string(Settings::audioLevelsPrefix).size());
        settings_->store().setValue(QString::fromStdString(backup), settings_->store().value(QString::fromStdString(*key)));
        diagnostics_.record("Ajustes de nível ilegíveis em " + *key + "; guardados em " + backup +
                            " e substituídos pelos padrões.");
    }
    setAudioLevels(AudioLevelSettings());
}

void VeltranoModel::sendLevels() {
    if (!connected_ || !supportsChannelLevels_) return;
    std::map<std::string, double> gains;
    for (const auto& [channel, gain] : audioLevels_.transmitGains()) {
        const auto right = permissions_.find(channel);
        if (right != permissions_.end() && right->second.talk) gains[channel] = gain;
    }
    Message levels("levels");
    levels.channelGains = std::move(gains);
    send(levels);
}

}  // namespace veltrano
