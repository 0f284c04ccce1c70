#include "ui/WindowParts.h"

#include <QLabel>
#include <QVBoxLayout>

#include "admin/ControlSettingsView.h"
#include "admin/HardwareSettingsView.h"
#include "admin/NetworkSettingsView.h"
#include "admin/TallyView.h"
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
    parts.pages[PageKind::network] = [](VeltranoModel& model, QWidget* parent) -> QWidget* {
        return new NetworkSettingsView(model, NetworkAddress::current(), parent);
    };
    parts.pages[PageKind::controls] = [](VeltranoModel& model, QWidget* parent) -> QWidget* { return new ControlSettingsView(model, parent); };
    parts.pages[PageKind::hardware] = [](VeltranoModel& model, QWidget* parent) -> QWidget* { return new HardwareSettingsView(model, parent); };
    parts.pages[PageKind::tally] = [](VeltranoModel& model, QWidget* parent) -> QWidget* { return new TallyView(model, parent); };
    return parts;
}

}  // namespace veltrano
