/*
 * Drives the administrator's bar through a shared model: each test writes model state, lets the
 * widgets catch up with settle(), then presses the bar's controls and reads the result from the
 * bar or back from the model. The tests cover when the priority area accepts a press, how long a
 * priority call lasts, and which channels a clear addresses.
 */
#include "WidgetTesting.h"

#include <QPushButton>

#include "ui/AdminBar.h"
#include "ui/PressToTalkSurface.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

class AdminBarTest : public ViewTest {
protected:
    // Declared before the bar because the bar is built from a reference to this model; members are
    // destroyed in reverse order, so the model also outlives it.
    std::unique_ptr<VeltranoModel> shared = model(AppRole::client);
    AdminBar bar{*shared};

    void SetUp() override {
        bar.resize(700, 40);
        bar.show();
        settle();
    }
};

TEST_F(AdminBarTest, ThePriorityAreaPerConnectionMarksAndTalk) {
    struct Case {
        const char* name;
        bool connected;
        bool marked;
        bool talkRequested;
        bool priorityTalking;
        bool enabled;
        const char* text;
    };
    // A standing talk blocks the area unless it is the priority call itself: the last two rows
    // differ only in priorityTalking, which flips enabled from false to true.
    const Case cases[] = {
        {"ready", true, true, false, false, true, AdminBar::idleText},
        {"nothing marked", true, false, false, false, false, AdminBar::idleText},
        {"not connected", false, true, false, false, false, AdminBar::idleText},
        {"a normal talk stands", true, true, true, false, false, AdminBar::idleText},
        {"its own call stands", true, true, true, true, true, AdminBar::onAirText},
    };
    // One model serves all rows, so every pass sets all four inputs and nothing leaks from the row
    // before.
    for (const auto& c : cases) {
        shared->setConnected(c.connected);
        shared->setSelectedGroups(c.marked ? TextSet{"Palco"} : TextSet{});
        shared->setTalkRequested(c.talkRequested);
        shared->setPriorityTalking(c.priorityTalking);
        settle();
        EXPECT_EQ(bar.surface().pressEnabled(), c.enabled) << c.name;
        EXPECT_EQ(AdminBar::priorityEnabled(c.connected, c.marked, c.talkRequested, c.priorityTalking), c.enabled) << c.name;
        EXPECT_EQ(bar.priorityText().toStdString(), c.text) << c.name;
    }
    EXPECT_TRUE(bar.clearButton().isEnabled());
}

TEST_F(AdminBarTest, APriorityCallLastsOnlyWhileHeld) {
    shared->setConnected(true);
    shared->setIsAdmin(true);
    shared->setPermissions({{"Palco", Membership{true, true}}});
    shared->setSelectedGroups({"Palco"});
    settle();
    PressToTalkSurface& surface = bar.surface();
    // The argument is false for a first press and true for the second click of a double click, as
    // used below.
    surface.press(false);
    EXPECT_TRUE(shared->priorityTalking());
    EXPECT_EQ(shared->gesture().source(), std::optional<std::string>(AdminBar::source));
    settle();
    EXPECT_TRUE(surface.pressEnabled()) << "the call must not drop the hold under the hand";
    surface.release();
    EXPECT_FALSE(shared->talkRequested());

    // A double click: the call ends with the first release, the second click keeps nothing open.
    surface.press(false);
    surface.release();
    surface.press(true);
    EXPECT_FALSE(shared->talkRequested());
    surface.release();
    EXPECT_FALSE(shared->talkRequested());
}

TEST_F(AdminBarTest, ClearingTakesTheMarkedChannelsElseThePageShown) {
    shared->setConnected(true);
    shared->setIsAdmin(true);
    // The empty name must not reach the status, and the page's order is not kept: Palco, "", Luz
    // comes out as "Luz · Palco".
    shared->setPages({ChannelSet{"Estúdio", {"Palco", "", "Luz"}}});
    shared->setSelectedGroups({"Câmeras", "Áudio"});
    QTest::mouseClick(&bar.clearButton(), Qt::LeftButton);
    EXPECT_EQ(shared->status(), "Limpando: Câmeras · Áudio");
    // With nothing marked, the clear falls back to the page's channels.
    shared->setSelectedGroups({});
    QTest::mouseClick(&bar.clearButton(), Qt::LeftButton);
    EXPECT_EQ(shared->status(), "Limpando: Luz · Palco");
}

}  // namespace
