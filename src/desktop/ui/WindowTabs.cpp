/*
 * Decides which tabs a role sees, which page a tag leads to, where the window opens and how a page
 * is titled. One table of rules drives the picker, while the page lookup repeats the role
 * conditions in its own tests, so a change to a tab's roles has to be made in both.
 */
#include "ui/WindowTabs.h"

namespace veltrano {

namespace {

struct TabRule {
    WindowTab tab;
    bool client;          // the client and combined roles have it
    bool server;          // the server and combined roles have it
    bool hiddenByLock;    // absent from the picker while settings are locked
};

// The order here is the picker's order, whatever the tag numbers are.
constexpr TabRule rules[] = {
    {{tabs::conversation, "Conversa"}, true, false, false},
    {{tabs::levels, "Níveis"}, true, false, true},
    {{tabs::controls, "Controles"}, true, false, true},
    {{tabs::clientAudio, "Áudio I/O"}, true, false, true},
    {{tabs::central, "Central"}, false, true, false},
    {{tabs::users, "Users"}, false, true, false},
    {{tabs::tally, "Tally"}, false, true, false},
    {{tabs::bridges, "Áudio I/O"}, false, true, false},
    {{tabs::network, "Rede"}, true, true, false},
};

bool roleHas(const TabRule& rule, AppRole role) {
    switch (role) {
    case AppRole::server: return rule.server;
    case AppRole::client: return rule.client;
    // Either flag is enough, so a tab with both, such as "Rede", is still listed once.
    case AppRole::combined: return rule.client || rule.server;
    }
    return false;
}

}  // namespace

// A client gets five tabs unlocked and two locked, "Conversa" and "Rede"; the combined role goes
// from nine to six, and a server's five stay the same.
std::vector<WindowTab> visibleTabs(AppRole role, bool lockSettings) {
    std::vector<WindowTab> shown;
    for (const auto& rule : rules) {
        if (roleHas(rule, role) && !(lockSettings && rule.hiddenByLock)) shown.push_back(rule.tab);
    }
    return shown;
}

// `!server` means client or combined, `!client` server or combined. The network tag has no test of
// its own: it falls through to the last line, as does an unknown tag such as 8.
PageKind pageFor(int tab, AppRole role) {
    const bool server = role == AppRole::server;
    const bool client = role == AppRole::client;
    if (tab == tabs::conversation && !server) return PageKind::participant;
    if (tab == tabs::central && !client) return PageKind::central;
    if (tab == tabs::controls && !server) return PageKind::controls;
    if (tab == tabs::clientAudio && !server) return PageKind::clientAudio;
    if (tab == tabs::users && !client) return PageKind::users;
    if (tab == tabs::tally && !client) return PageKind::tally;
    if (tab == tabs::bridges && !client) return PageKind::hardware;
    if (tab == tabs::levels && !server) return PageKind::levels;
    return PageKind::network;
}

int startingTab(AppRole role, int requested) {
    if (role == AppRole::server && (requested == tabs::conversation || requested == tabs::central)) return tabs::central;
    // Other tags pass unchecked: a client asking for 7 gets 7 back, and `pageFor` then shows the
    // network page.
    return requested;
}

// Two pages share the title "Áudio I/O", so a title can't serve as a key.
std::string pageTitle(PageKind page) {
    switch (page) {
    case PageKind::participant: return "Conversa";
    case PageKind::central: return "Central";
    case PageKind::controls: return "Controles";
    case PageKind::clientAudio: return "Áudio I/O";
    case PageKind::users: return "Users";
    case PageKind::tally: return "Tally";
    case PageKind::hardware: return "Áudio I/O";
    case PageKind::levels: return "Níveis";
    case PageKind::network: return "Rede";
    }
    return {};
}

}  // namespace veltrano
