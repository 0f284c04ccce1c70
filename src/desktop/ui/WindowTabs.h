#pragma once

#include <string>
#include <vector>

#include "app/AppRole.h"

namespace veltrano {

// The main window's tabs. A tab is known by its tag, the integer the model's navigationTab, the
// tray menu and the screen renderer share; the picker lists the tabs of the role in this order.
struct WindowTab {
    int tag;
    const char* label;

    bool operator==(const WindowTab&) const = default;
};

namespace tabs {
inline constexpr int conversation = 0;  // "Conversa": the participant console
inline constexpr int central = 1;
inline constexpr int controls = 2;
inline constexpr int bridges = 3;       // "Áudio I/O" of the central: audio bridge routes
inline constexpr int network = 4;
inline constexpr int levels = 5;
inline constexpr int clientAudio = 6;   // "Áudio I/O" of this computer: microphone and speakers
inline constexpr int users = 7;
inline constexpr int tally = 9;
}  // namespace tabs

// The page a tab shows.
enum class PageKind { participant, central, controls, clientAudio, users, tally, hardware, levels, network };

// The tabs of the picker for a role: the three client settings tabs only while the central has not
// locked this user's settings.
std::vector<WindowTab> visibleTabs(AppRole role, bool lockSettings);

// The page for a tab in a role; a tag the role does not have shows the network page. Locked
// settings are the picker's business, not the page's.
PageKind pageFor(int tab, AppRole role);

// The tab the window opens on when asked for `requested`: a server asked for the console opens the
// central panel instead.
int startingTab(AppRole role, int requested);

// The title of a page, as its tab names it.
std::string pageTitle(PageKind page);

}  // namespace veltrano
