#include "ui/WindowParts.h"

#include <QLayout>

#include "admin/ConfigurationEditor.h"
#include "admin/UsersView.h"
#include "app/VeltranoModel.h"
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
    parts.pages[PageKind::users] = [](VeltranoModel& model, QWidget* parent) -> QWidget* { return new UsersView(model, parent); };
    parts.editor = [](VeltranoModel& model, QWidget* parent) -> QWidget* {
        auto* editor = new ConfigurationEditor(
            model.editorDraft(), [&model](const CentralConfiguration& edited) { model.acceptConfiguration(edited); }, parent);
        editor->dismiss = [&model] { model.setEditing(false); };
        // The editor's own background reaches the sheet's edges.
        if (parent && parent->layout()) parent->layout()->setContentsMargins(0, 0, 0, 0);
        return editor;
    };
    return parts;
}

}  // namespace veltrano
