/*
 * Builds the table of factories the window uses to make its views. Each entry is a lambda that
 * creates one widget with `new`, passes it the parent it was given and returns it as a plain
 * QWidget pointer. Filling the table creates no widget: the model and the parent arrive only when
 * an entry is called, so one table can serve repeated calls.
 */
#include "ui/WindowParts.h"

#include <QLayout>

#include "admin/ConfigurationEditor.h"
#include "admin/QRCodeSheet.h"
#include "admin/UsersView.h"
#include "app/VeltranoModel.h"
#include "ui/AdminBar.h"
#include "ui/AudioLevelsView.h"
#include "ui/CentralPanel.h"
#include "ui/ChannelTile.h"
#include "ui/ClientAudioSettings.h"
#include "ui/UsersPanel.h"
#include "admin/ControlSettingsView.h"
#include "admin/HardwareSettingsView.h"
#include "admin/NetworkSettingsView.h"
#include "admin/TallyView.h"

namespace veltrano {

WindowParts standardParts() {
    WindowParts parts;
    parts.channelTile = [](VeltranoModel& model, const std::string& channel, QWidget* parent) -> QWidget* {
        return new ChannelTile(model, channel, parent);
    };
    parts.adminBar = [](VeltranoModel& model, QWidget* parent) -> QWidget* { return new AdminBar(model, parent); };
    parts.usersPanel = [](VeltranoModel& model, QWidget* parent) -> QWidget* { return new UsersPanel(model, parent); };
    // `PageKind::participant` gets no entry here, so look a page up with `find`: `operator[]`
    // would insert an empty function, and calling that throws.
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
        // The editor is handed a draft and callbacks rather than the model itself. Both callbacks
        // hold the model by reference, so it must outlive the editor.
        auto* editor = new ConfigurationEditor(
            model.editorDraft(), [&model](const CentralConfiguration& edited) { model.acceptConfiguration(edited); }, parent);
        editor->dismiss = [&model] { model.setEditing(false); };
        // The editor's own background reaches the sheet's edges.
        if (parent && parent->layout()) parent->layout()->setContentsMargins(0, 0, 0, 0);
        return editor;
    };
    parts.pages[PageKind::network] = [](VeltranoModel& model, QWidget* parent) -> QWidget* {
        // The address is read each time the page is made, not when the table is filled.
        return new NetworkSettingsView(model, NetworkAddress::current(), parent);
    };
    parts.pages[PageKind::controls] = [](VeltranoModel& model, QWidget* parent) -> QWidget* { return new ControlSettingsView(model, parent); };
    parts.pages[PageKind::hardware] = [](VeltranoModel& model, QWidget* parent) -> QWidget* { return new HardwareSettingsView(model, parent); };
    parts.pages[PageKind::tally] = [](VeltranoModel& model, QWidget* parent) -> QWidget* { return new TallyView(model, parent); };
    // The one factory without a model: the sheet works from the user, the link and the close
    // callback, which is moved on to it.
    parts.qrSheet = [](const std::string& user, const std::string& link, std::function<void()> onClose, QWidget* parent) -> QWidget* {
        return new QRCodeSheet(user, link, std::move(onClose), parent);
    };
    return parts;
}

}  // namespace veltrano
