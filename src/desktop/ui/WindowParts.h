#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <string>

#include "ui/WindowTabs.h"

namespace veltrano {

class VeltranoModel;

// The views the window and its console are assembled from. Each is made on demand with the model
// and the widget that holds it; a view keeps itself current (it watches the model). A page without
// a view shows an empty page with its title.
struct WindowParts {
    using View = std::function<QWidget*(VeltranoModel& model, QWidget* parent)>;
    using ChannelView = std::function<QWidget*(VeltranoModel& model, const std::string& channel, QWidget* parent)>;

    std::map<PageKind, View> pages;  // every page but the console, which the window builds itself
    View editor;                     // the configuration editor, shown as a sheet while `editing`
    ChannelView channelTile;         // one tile of the console's channel grid
    View adminBar;                   // the administrator's row of the console
    View usersPanel;                 // the console's side panel (240 pixels wide)
    // The QR code sheet of one user's join link; `onClose` runs when the sheet asks to close.
    using QRSheetView = std::function<QWidget*(const std::string& user, const std::string& link,
                                               std::function<void()> onClose, QWidget* parent)>;
    QRSheetView qrSheet;
};

// The parts this build has.
WindowParts standardParts();

}  // namespace veltrano
