#include "ui/WindowParts.h"

#include "ui/AdminBar.h"
#include "ui/AudioLevelsView.h"
#include "ui/CentralPanel.h"
#include "ui/ChannelTile.h"
#include "ui/ClientAudioSettings.h"
#include "ui/UsersPanel.h"

namespace veltrano {

WindowParts standardParts() {
    WindowParts parts;
    parts.channelTile = [](VeltranoModel& model, const std::string& channel, QWidget* parent) -> QWidget* {
        return new ChannelTile(model, channel, parent);
    };
    parts.adminBar = [](VeltranoModel& model, QWidget* parent) -> QWidget* { return new AdminBar(model, parent); };
    parts.usersPanel = [](VeltranoModel& model, QWidget* parent) -> QWidget* { return new UsersPanel(model, parent); };
    parts.pages[PageKind::central] = [](VeltranoModel& model, QWidget* parent) -> QWidget* {
        return new CentralPanel(model, parent);
    };
    parts.pages[PageKind::levels] = [](VeltranoModel& model, QWidget* parent) -> QWidget* {
        return new AudioLevelsView(model, parent);
    };
    parts.pages[PageKind::clientAudio] = [](VeltranoModel& model, QWidget* parent) -> QWidget* {
        return new ClientAudioSettings(model, parent);
    };
    return parts;
}

}  // namespace veltrano
