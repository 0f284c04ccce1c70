/*
 * Checks that ContentView and its model stay in step, for the client, server and combined roles.
 * Each test builds a model for a role and puts a view on it. It then changes the model or clicks a
 * widget, lets settle() bring the other side up to date, and compares the tab, the page, the
 * header or the switches. The tab travels both ways between the view and the model's
 * navigationTab, so several tests check both ends. Tags, not positions, identify the picker's
 * segments, because the set of segments changes with the role and the settings lock.
 */
#include "WidgetTesting.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <filesystem>

#include "Patience.h"
#include "app/LoginItem.h"
#include "ui/AudioLevelsView.h"
#include "ui/ClientAudioSettings.h"
#include "ui/ContentView.h"
#include "ui/ParticipantConsole.h"
#include "style/TextStyle.h"
#include "ui/SegmentedPicker.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

// Keeps the segments' order, so comparing the result with a list checks the order of the tabs as
// well as their presence.
std::vector<int> tags(const SegmentedPicker& picker) {
    std::vector<int> result;
    for (const auto& segment : picker.segments()) result.push_back(segment.tag);
    return result;
}

// Sends a real mouse click to the centre of the segment with this tag. A tag the picker lacks
// clicks nothing and reports nothing, so the caller must check the effect. The segments are read
// anew on each pass, since the click may change them.
void click(SegmentedPicker& picker, int tag) {
    for (std::size_t index = 0; index < picker.segments().size(); ++index) {
        if (picker.segments()[index].tag == tag) QTest::mouseClick(&picker, Qt::LeftButton, {}, picker.segmentRect(index).center());
    }
}

class ContentViewTest : public ViewTest {};

TEST_F(ContentViewTest, ThePickerHoldsTheRolesTabsAndLockedSettingsTakeTheWindowToTheConsole) {
    auto shared = model(AppRole::combined);
    ContentView view(*shared, 0);
    settle();
    // Against this full list, the locked list further down lacks 5, 2 and 6 and keeps the rest in
    // the same order.
    EXPECT_EQ(tags(view.picker()), (std::vector<int>{0, 5, 2, 6, 1, 7, 9, 3, 4}));

    // Both starting tabs are still in the locked picker, so the move to tab 0 comes from the
    // locking itself and not from the current tab having disappeared.
    for (const int from : {4, 1}) {
        // The previous pass leaves the lock on. It is released first so that setting it again is a
        // real change from false to true.
        shared->setLockSettings(false);
        view.setTab(from);
        shared->setLockSettings(true);
        settle();
        EXPECT_EQ(view.tab(), 0) << from;
        EXPECT_EQ(shared->navigationTab(), 0) << from;
        EXPECT_EQ(tags(view.picker()), (std::vector<int>{0, 1, 7, 9, 3, 4}));
    }
    // Turning the lock off only brings the tabs back.
    shared->setLockSettings(false);
    settle();
    EXPECT_EQ(view.tab(), 0);
    EXPECT_EQ(tags(view.picker()).size(), 9u);

    // The menu may still open a hidden tab: its page is shown though the picker lacks it.
    shared->setLockSettings(true);
    shared->setNavigationTab(5);
    settle();
    EXPECT_EQ(view.page(), PageKind::levels);
    // The page's kind and the widget actually built are checked separately: the first could be
    // right with the wrong widget in place.
    EXPECT_NE(dynamic_cast<AudioLevelsView*>(view.pageWidget()), nullptr);
}

TEST_F(ContentViewTest, AtTheWindowsWidthEveryTabLabelReadsWholeAtItsOwnSize) {
    for (const AppRole role : {AppRole::combined, AppRole::client, AppRole::server}) {
        SCOPED_TRACE(title(role));
        auto shared = model(role);
        shared->setConnected(true);
        ContentView view(*shared, 4);
        view.resize(1040, 880);
        view.show();
        settle();
        const SegmentedPicker& picker = view.picker();
        EXPECT_GE(picker.width(), 460);
        // The chosen label is bold: every label must fit in bold at the caption's own size, with
        // room to spare for the pill round it.
        const QFontMetrics bold(textFont(TextStyle::callout, Weight::bold));
        // Measures the decoded text, so an accented letter counts as one character and not as its
        // two UTF-8 bytes. A label 60 pixels wide in bold needs a segment of at least 72.
        for (std::size_t index = 0; index < picker.segments().size(); ++index) {
            const QString label = QString::fromUtf8(picker.segments()[index].label);
            EXPECT_GE(picker.segmentRect(index).width(), bold.horizontalAdvance(label) + 12) << label.toStdString();
        }
    }
}

TEST_F(ContentViewTest, TheTabFollowsNavigationTabBothWays) {
    auto shared = model(AppRole::client);
    ContentView view(*shared, 0);
    view.show();
    settle();
    ASSERT_NE(view.participant(), nullptr);

    // From the model to the view: the tab, the picker's selection and the page must all follow.
    shared->setNavigationTab(6);
    settle();
    EXPECT_EQ(view.tab(), 6);
    EXPECT_EQ(view.picker().selected(), 6);
    EXPECT_NE(dynamic_cast<ClientAudioSettings*>(view.pageWidget()), nullptr);

    // The other way: a click on the picker must reach the model's navigationTab, not just change
    // the view.
    click(view.picker(), 2);
    settle();
    EXPECT_EQ(view.tab(), 2);
    EXPECT_EQ(shared->navigationTab(), 2);
    EXPECT_EQ(view.page(), PageKind::controls);
    EXPECT_EQ(view.pageWidget()->objectName().toStdString(), "ControlSettingsView");

    // A tag the client does not have shows the network page and no selected segment.
    shared->setNavigationTab(1);
    settle();
    EXPECT_EQ(view.page(), PageKind::network);
    EXPECT_EQ(view.pageWidget()->objectName().toStdString(), "NetworkSettingsView");
    const auto shownTags = tags(view.picker());
    // Looks for the selected tag among those shown instead of expecting a particular value, so
    // whatever tag the picker reports passes as long as no segment carries it.
    EXPECT_EQ(std::count(shownTags.begin(), shownTags.end(), view.picker().selected()), 0);
}

TEST_F(ContentViewTest, TheStartingTabPerRole) {
    // A starting tab passes through two stages. A server given 4 is built on 4 and moves to 1 once
    // shown; a server given 0 is already on 1 when built.
    struct Case {
        AppRole role;
        int initial;
        int built;  // as the initializer leaves it
        int shown;  // once on screen: the model's navigationTab
    };
    const Case cases[] = {
        {AppRole::server, 0, 1, 1},
        {AppRole::server, 1, 1, 1},
        {AppRole::server, 4, 4, 1},
        {AppRole::client, 4, 4, 0},
        {AppRole::combined, 7, 7, 0},
    };
    for (const auto& c : cases) {
        auto shared = model(c.role);
        ContentView view(*shared, c.initial);
        // Must be read before settle(), which lets the model's navigationTab replace the starting
        // tab.
        EXPECT_EQ(view.tab(), c.built) << toString(c.role) << " " << c.initial;
        view.show();
        settle();
        EXPECT_EQ(view.tab(), c.shown) << toString(c.role) << " " << c.initial;
    }
    // A server has no console: tab 0 shows the network page.
    auto server = model(AppRole::server);
    ContentView view(*server, 1);
    server->setNavigationTab(0);
    settle();
    // Unlike the starting tab, where a server turns 0 into 1, a later navigationTab of 0 is kept
    // as the tab and only the page differs.
    EXPECT_EQ(view.tab(), 0);
    EXPECT_EQ(view.page(), PageKind::network);
}

TEST_F(ContentViewTest, HeaderConnectionStateAndStartupStatus) {
    auto client = model(AppRole::client);
    ContentView view(*client, 0);
    settle();
    EXPECT_EQ(view.subtitle().text().toStdString(), "Comunicação de equipe");
    EXPECT_EQ(view.onlineText().text().toStdString(), "OFFLINE");
    // This view is never shown, so isVisible() would be false for every widget in it. isHidden()
    // tells whether the widget itself was hidden, and works without a window on screen.
    EXPECT_TRUE(view.startupStatus().isHidden());

    // An empty name must leave the subtitle empty, not bring back the text seen before a name was
    // set.
    client->setServerName("");
    client->setConnected(true);
    client->setStartupStatus("Início com a sessão desativado.");
    settle();
    EXPECT_EQ(view.subtitle().text().toStdString(), "");
    EXPECT_EQ(view.onlineText().text().toStdString(), "ONLINE");
    EXPECT_FALSE(view.startupStatus().isHidden());
    EXPECT_EQ(view.startupStatus().text().toStdString(), "Início com a sessão desativado.");
    EXPECT_TRUE(view.startCentralToggle().isHidden());
    EXPECT_TRUE(view.startAtLoginToggle().isHidden());

    // The server is online while its central runs, whatever the client side says.
    auto server = model(AppRole::server);
    ContentView central(*server, 1);
    // Connected alone must leave the server OFFLINE; only the running central, set next, turns it
    // ONLINE.
    server->setConnected(true);
    settle();
    EXPECT_EQ(central.onlineText().text().toStdString(), "OFFLINE");
    server->setCentralRunning(true);
    settle();
    EXPECT_EQ(central.onlineText().text().toStdString(), "ONLINE");
    EXPECT_FALSE(central.startCentralToggle().isHidden());
}

TEST_F(ContentViewTest, TheSwitchesOfTheSettingsRow) {
    auto shared = model(AppRole::combined);
    ContentView view(*shared, 0);
    view.show();
    settle();

    // The model is read straight after the click, without settle(): these two switches must write
    // to it before click() returns. Auto-connect starts off and start-central starts on, so one
    // click on each gives opposite results.
    view.autoConnectToggle().click();
    EXPECT_TRUE(shared->autoConnect());
    view.startCentralToggle().click();
    EXPECT_FALSE(shared->startCentralOnOpen());

    // "Start at Login" asks the model; only its answer, once the entry is written, moves the switch.
    const auto entry = LoginItem::forRole(AppRole::combined).entry();
    // QTest::qWaitFor takes its limit as an int of milliseconds, while the shared patience is a
    // duration.
    const int limit = static_cast<int>(std::chrono::milliseconds(patience).count());
    view.startAtLoginToggle().click();
    // A checkable button would normally flip on the click itself. Still unchecked here means the
    // switch is waiting for the model's answer.
    EXPECT_FALSE(view.startAtLoginToggle().isChecked());
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.startAtLoginToggle().isChecked(); }, limit));
    EXPECT_TRUE(std::filesystem::exists(entry));
    // The way back removes the entry again, so the test also leaves no login entry behind.
    view.startAtLoginToggle().click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.startAtLoginToggle().isChecked(); }, limit));
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(ContentViewTest, TheLatchedBannerNeedsBothLatchAndRequest) {
    auto shared = model(AppRole::client);
    ContentView view(*shared, 0);
    struct Case {
        bool latched;
        bool requested;
        bool banner;
    };
    // One view goes through all four combinations in turn, so the banner must also follow changes
    // and not only its first state. The case with both flags set has to stay last, because the
    // text check after the loop relies on that state.
    for (const Case c : {Case{false, false, false}, Case{true, false, false}, Case{false, true, false}, Case{true, true, true}}) {
        shared->setLatched(c.latched);
        shared->setTalkRequested(c.requested);
        settle();
        EXPECT_EQ(!view.latchedBanner().isHidden(), c.banner) << c.latched << c.requested;
    }
    EXPECT_TRUE(view.latchedText().text().startsWith("PTT TRAVADO · "));
}

TEST_F(ContentViewTest, TheEditorSheetFollowsEditing) {
    auto shared = model(AppRole::combined);
    ContentView view(*shared, 1);
    view.show();
    settle();
    EXPECT_EQ(view.editorSheet(), nullptr);
    shared->setEditing(true);
    settle();
    // ASSERT rather than EXPECT: the lines below use the pointer, so the test has to stop here if
    // there is no sheet.
    ASSERT_NE(view.editorSheet(), nullptr);
    EXPECT_TRUE(view.editorSheet()->isVisible());
    // Dismissing the sheet ends the editing.
    view.editorSheet()->reject();
    settle();
    EXPECT_FALSE(shared->editing());
    EXPECT_EQ(view.editorSheet(), nullptr);

    // The second opening proves that a dismissed sheet can come back. This time the model ends the
    // editing, and the sheet must go without being dismissed by hand.
    shared->setEditing(true);
    settle();
    ASSERT_NE(view.editorSheet(), nullptr);
    shared->setEditing(false);
    settle();
    EXPECT_EQ(view.editorSheet(), nullptr);
}

}  // namespace
