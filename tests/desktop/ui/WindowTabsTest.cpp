/*
 * Pins down the rules that tie tabs to roles with tables of expected values: which tabs a role
 * sees, which page a tag opens and which tab a window starts on. The functions under test are
 * called directly, without a window.
 */
#include <gtest/gtest.h>

#include "ui/WindowTabs.h"

using namespace veltrano;

namespace {

// Reduces tabs to their tags, so that one comparison covers both membership and order.
std::vector<int> tags(const std::vector<WindowTab>& tabs) {
    std::vector<int> result;
    for (const auto& tab : tabs) result.push_back(tab.tag);
    return result;
}

TEST(WindowTabsTest, VisibleTabsPerRoleAndLockedSettings) {
    struct Case {
        AppRole role;
        bool locked;
        std::vector<int> tags;
    };
    // Locking takes tabs 5, 2 and 6 away and leaves a server's list as it was.
    const Case cases[] = {
        {AppRole::client, false, {0, 5, 2, 6, 4}},
        {AppRole::client, true, {0, 4}},
        {AppRole::server, false, {1, 7, 9, 3, 4}},
        {AppRole::server, true, {1, 7, 9, 3, 4}},
        {AppRole::combined, false, {0, 5, 2, 6, 1, 7, 9, 3, 4}},
        {AppRole::combined, true, {0, 1, 7, 9, 3, 4}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tags(visibleTabs(c.role, c.locked)), c.tags) << toString(c.role) << " locked " << c.locked;
    }
    // Two tabs share a label: this computer's devices and the central's bridges.
    const auto combined = visibleTabs(AppRole::combined, false);
    // These are positions in the list, not tags: position 3 holds tag 6 and position 7 holds tag
    // 3.
    EXPECT_EQ(std::string(combined[3].label), "Áudio I/O");
    EXPECT_EQ(std::string(combined[7].label), "Áudio I/O");
    EXPECT_EQ(std::string(combined[0].label), "Conversa");
    EXPECT_EQ(std::string(combined[5].label), "Users");
}

TEST(WindowTabsTest, PageShownPerTagAndRole) {
    using P = PageKind;
    struct Case {
        int tab;
        P client;
        P server;
        P combined;
    };
    // A tag the role has no page for falls back to the network page, as tab 1 does for a client.
    // So do 8 and -1, which no role lists.
    const Case cases[] = {
        {0, P::participant, P::network, P::participant},
        {1, P::network, P::central, P::central},
        {2, P::controls, P::network, P::controls},
        {3, P::network, P::hardware, P::hardware},
        {4, P::network, P::network, P::network},
        {5, P::levels, P::network, P::levels},
        {6, P::clientAudio, P::network, P::clientAudio},
        {7, P::network, P::users, P::users},
        {8, P::network, P::network, P::network},
        {9, P::network, P::tally, P::tally},
        {-1, P::network, P::network, P::network},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pageFor(c.tab, AppRole::client), c.client) << c.tab;
        EXPECT_EQ(pageFor(c.tab, AppRole::server), c.server) << c.tab;
        EXPECT_EQ(pageFor(c.tab, AppRole::combined), c.combined) << c.tab;
    }
}

TEST(WindowTabsTest, AServerAskedForTheConsoleStartsOnTheCentral) {
    EXPECT_EQ(startingTab(AppRole::server, 0), 1);
    EXPECT_EQ(startingTab(AppRole::server, 1), 1);
    EXPECT_EQ(startingTab(AppRole::server, 4), 4);
    EXPECT_EQ(startingTab(AppRole::client, 0), 0);
    // Only a server asking for 0 is redirected; a client asking for 1 keeps it, though its tab
    // list has no such tag.
    EXPECT_EQ(startingTab(AppRole::client, 1), 1);
    EXPECT_EQ(startingTab(AppRole::combined, 7), 7);
}

}  // namespace
