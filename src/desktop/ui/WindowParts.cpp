#include "ui/WindowParts.h"

#include <QLabel>
#include <QLayout>
#include <QVBoxLayout>

#include "admin/ConfigurationEditor.h"
#include "admin/UsersView.h"
#include "app/VeltranoModel.h"
#include "style/Palette.h"
#include "style/RoundedPanel.h"
#include "style/TextStyle.h"

namespace veltrano {

namespace {

constexpr int tileHeight = 104;

// A channel of the grid shown by its name until the channel tiles are built into the console.
QWidget* namedTile(VeltranoModel&, const std::string& channel, QWidget* parent) {
    auto* tile = new RoundedPanel(colors::withOpacity(Qt::white, 0.05), 18, parent);
    tile->setObjectName("channelTile");
    tile->setFixedHeight(tileHeight);
    auto* column = new QVBoxLayout(tile);
    auto* name = new QLabel(QString::fromStdString(channel), tile);
    name->setAlignment(Qt::AlignCenter);
    name->setFont(textFont(TextStyle::headline));
    column->addWidget(name);
    return tile;
}

}  // namespace

WindowParts standardParts() {
    WindowParts parts;
    parts.channelTile = namedTile;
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
