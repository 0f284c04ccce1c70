/*
 * Tests CentralPanel on a server model: its command buttons, summary, rights table, invitation
 * row, way into the editor and event list. Most checks put a state into the shared model, call
 * settle() and read the widgets; where the operator acts, a click or typed keys go to a widget and
 * the model is read back. The rights table has no widget per letter, so letterIn() looks for the
 * letter's colour in the painted pixels. The expected counts and colours rest on the accounts that
 * sample() builds.
 */
#include "WidgetTesting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "style/Palette.h"
#include "ui/CentralPanel.h"
#include "ui/CentralRights.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

// Two accounts and one channel set, but three channels: Palco and Luz are listed in groupNames,
// and Externa comes from bia's membership alone. ana has no entry for Externa and bia none for
// Palco or Luz, which gives the table letters for rights not held. A change here alters the
// expected summary and table size below. Passing std::nullopt gives a configuration without a
// name.
CentralConfiguration sample(std::optional<std::string> name = "Estúdio") {
    CentralConfiguration configuration = CentralConfiguration::empty();
    configuration.name = std::move(name);
    configuration.groupNames = std::vector<std::string>{"Palco", "Luz"};
    configuration.channelSets = std::vector<ChannelSet>{{"Estúdio", {"Palco", "Luz"}}};
    Account ana = Account::named("ana");
    // The order without names is listen, then talk.
    ana.groups["Palco"] = Membership{true, true};
    ana.groups["Luz"] = Membership{.listen = false, .talk = true};
    Account bia = Account::named("bia");
    bia.groups["Externa"] = Membership{.listen = true, .talk = false};  // a channel only named in a membership
    configuration.accounts = {ana, bia};
    return configuration;
}

// Whether the table paints a letter of a row and channel in this colour.
bool letterIn(CentralRights& table, int row, int column, bool talk, const QColor& colour) {
    // grab() renders the widget itself and is cut to one letter's rectangle, so neither another
    // window nor a neighbouring letter can supply the colour.
    const QImage painted = table.grab(table.letterRect(row, column, talk)).toImage();
    // One exact match is enough: smoothed edges are blended with the background, so most edge
    // pixels differ from the pure colour. rgb() leaves out transparency.
    for (int y = 0; y < painted.height(); ++y)
        for (int x = 0; x < painted.width(); ++x)
            if (painted.pixelColor(x, y).rgb() == colour.rgb()) return true;
    return false;
}

class CentralPanelTest : public ViewTest {
protected:
    // Declared before the panel, which refers to it, so that it is destroyed after the panel.
    std::unique_ptr<VeltranoModel> shared = model(AppRole::server);
    CentralPanel panel{*shared};

    void SetUp() override {
        panel.resize(1000, 800);
        panel.show();
        settle();
    }
};

TEST_F(CentralPanelTest, CommandButtonsPerConfigurationRunningAndBusy) {
    struct Case {
        bool configured;
        bool running;
        bool busy;
        CentralPanel::Commands enabled;
        const char* toggle;
    };
    // Without a configuration there is nothing to edit or start. While the central runs, the
    // configuration can't be replaced by a new or loaded one, but editing and stopping stay open.
    // Busy closes all four commands, and the toggle's text still follows running alone.
    const Case cases[] = {
        {false, false, false, {true, true, false, false}, "Iniciar central"},
        {true, false, false, {true, true, true, true}, "Iniciar central"},
        {true, true, false, {false, false, true, true}, "Parar central"},
        {true, false, true, {false, false, false, false}, "Iniciar central"},
        {true, true, true, {false, false, false, false}, "Parar central"},
    };
    for (const auto& c : cases) {
        // The model is shared by all cases, so each one sets all three states and inherits nothing
        // from the case before.
        shared->setConfiguration(c.configured ? std::optional(sample()) : std::nullopt);
        shared->setCentralRunning(c.running);
        shared->setCentralBusy(c.busy);
        settle();
        const std::string name = std::to_string(c.configured) + std::to_string(c.running) + std::to_string(c.busy);
        // The rule is checked by itself and then through the buttons: if just the button checks
        // fail, the fault lies in the wiring and not in the rule.
        EXPECT_EQ(CentralPanel::commands(c.configured, c.running, c.busy), c.enabled) << name;
        EXPECT_EQ(panel.newButton().isEnabled(), c.enabled.create) << name;
        EXPECT_EQ(panel.loadButton().isEnabled(), c.enabled.load) << name;
        EXPECT_EQ(panel.editButton().isEnabled(), c.enabled.edit) << name;
        EXPECT_EQ(panel.toggleButton().isEnabled(), c.enabled.toggle) << name;
        EXPECT_EQ(panel.toggleButton().text().toStdString(), c.toggle) << name;
        // The empty state and the configuration view take turns: exactly one of them is hidden in
        // each case.
        EXPECT_EQ(panel.emptyState().isHidden(), c.configured) << name;
        EXPECT_EQ(panel.configurationView().isHidden(), !c.configured) << name;
    }
}

TEST_F(CentralPanelTest, TitleSummaryAndRightsTable) {
    shared->setConfiguration(sample());
    settle();
    EXPECT_EQ(panel.title().text().toStdString(), "Estúdio");
    EXPECT_EQ(panel.summaryText().text().toStdString(), "2 usuários · 3 canais · 1 grupos · Porta 49640");

    auto nameless = sample(std::nullopt);
    // Dropping the channel sets takes "grupos" from 1 to 0 and leaves the channels at 3, since
    // that figure counts sets while channels come from groupNames and the memberships.
    nameless.channelSets.reset();
    EXPECT_EQ(CentralPanel::summary(nameless), "2 usuários · 3 canais · 0 grupos · Porta 49640");
    shared->setConfiguration(nameless);
    settle();
    EXPECT_EQ(panel.title().text().toStdString(), "Central");

    // Columns follow allGroups: Externa, Luz, Palco.
    CentralRights& table = panel.rightsTable();
    // Asserted because the letters below are addressed by row and column and need this size.
    ASSERT_EQ(table.rows(), 2);
    ASSERT_EQ(table.columns(), 3);
    struct Letter {
        int row;
        int column;
        bool talk;
        QColor colour;
    };
    const QColor grey = colors::gray();
    // The colour tells whether a right is held: each kind has its own, and grey stands for a right
    // not held. For ana in Luz the talk letter is coloured and the listen letter grey.
    const Letter letters[] = {
        {0, 0, true, grey},                  // ana, Externa
        {0, 0, false, grey},
        {0, 1, true, colors::talkColor()},   // ana, Luz: talk only
        {0, 1, false, grey},
        {0, 2, true, colors::talkColor()},   // ana, Palco
        {0, 2, false, colors::listenColor()},
        {1, 0, true, grey},                  // bia, Externa: listen only
        {1, 0, false, colors::listenColor()},
    };
    for (const auto& letter : letters) {
        SCOPED_TRACE(std::to_string(letter.row) + "/" + std::to_string(letter.column) + (letter.talk ? " F" : " O"));
        EXPECT_TRUE(letterIn(table, letter.row, letter.column, letter.talk, letter.colour));
        // The other two colours must be absent as well. Otherwise a letter painted twice, or a
        // rectangle reaching into the next letter, would pass.
        for (const QColor& other : {grey, colors::talkColor(), colors::listenColor()}) {
            if (other != letter.colour) {
                EXPECT_FALSE(letterIn(table, letter.row, letter.column, letter.talk, other));
            }
        }
    }

    shared->setCentralStatus("Central iniciada.");
    settle();
    EXPECT_EQ(panel.status().text().toStdString(), "Central iniciada.");
}

TEST_F(CentralPanelTest, InvitationRow) {
    shared->setConfiguration(sample());
    shared->setInvitationUser("ana");
    settle();
    QComboBox& user = panel.userPicker();
    ASSERT_EQ(user.count(), 2);
    EXPECT_EQ(user.currentText().toStdString(), "ana");
    user.setCurrentIndex(1);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user,
    // so the test emits it.
    Q_EMIT user.activated(1);
    EXPECT_EQ(shared->invitationUser(), "bia");

    struct Case {
        bool internet;
        bool remote;
        const char* host;
        bool fields;
        bool exportable;
        const char* placeholder;
    };
    // With remote invitations off, the host and port are open and export needs a host text. With
    // them on, both fields are closed and export works without a host. In the last row internet is
    // off while remote is still on: the toggle is disabled but stays checked, and the fields stay
    // closed.
    const Case cases[] = {
        {false, false, "", true, false, CentralPanel::localHostPlaceholder},
        {false, false, " ", true, true, CentralPanel::localHostPlaceholder},
        {false, false, "10.0.0.2", true, true, CentralPanel::localHostPlaceholder},
        {true, true, "", false, true, CentralPanel::remoteHostPlaceholder},
        {false, true, "", false, true, CentralPanel::remoteHostPlaceholder},
    };
    for (const auto& c : cases) {
        shared->setInternetRunning(c.internet);
        shared->setRemoteInvitations(c.remote);
        shared->setInvitationHost(c.host);
        settle();
        EXPECT_EQ(panel.remoteToggle().isEnabled(), c.internet) << c.host;
        EXPECT_EQ(panel.remoteToggle().isChecked(), c.remote) << c.host;
        EXPECT_EQ(panel.hostField().isEnabled(), c.fields) << c.host;
        EXPECT_EQ(panel.portField().isEnabled(), c.fields) << c.host;
        EXPECT_EQ(panel.exportButton().isEnabled(), c.exportable) << c.host;
        EXPECT_EQ(panel.hostField().placeholderText().toStdString(), c.placeholder) << c.host;
    }

    // The last case left remote invitations on, and a disabled host field would not take the keys
    // typed next.
    shared->setRemoteInvitations(false);
    shared->setInvitationHost("");
    settle();
    QTest::keyClicks(&panel.hostField(), "10.0.0.9");
    EXPECT_EQ(shared->invitationHost(), "10.0.0.9");
    // Cleared so that the typed digits are the whole text, whatever the field held before.
    panel.portField().clear();
    QTest::keyClicks(&panel.portField(), "50000");
    EXPECT_EQ(shared->invitationPort(), "50000");
}

TEST_F(CentralPanelTest, TheEditorOpensOnAFreshOrTheCurrentConfiguration) {
    QTest::mouseClick(&panel.newButton(), Qt::LeftButton);
    EXPECT_TRUE(shared->editing());
    // No configuration has been set so far, and the new draft starts without accounts.
    EXPECT_TRUE(shared->editorDraft().accounts.empty());
    // Closed by hand, so that the next check of editing() can only be met by the edit button.
    shared->setEditing(false);

    shared->setConfiguration(sample());
    settle();
    QTest::mouseClick(&panel.editButton(), Qt::LeftButton);
    EXPECT_TRUE(shared->editing());
    EXPECT_EQ(shared->editorDraft().accounts.size(), 2u);
    EXPECT_EQ(shared->editorDraft().name, std::optional<std::string>("Estúdio"));

    // A client has no editor.
    auto client = model(AppRole::client);
    // The client gets a configuration too, which leaves its role as the reason why neither call
    // opens the editor.
    client->setConfiguration(sample());
    client->newCentral();
    client->editCentral();
    EXPECT_FALSE(client->editing());
}

TEST_F(CentralPanelTest, EventLinesInOrder) {
    EXPECT_TRUE(panel.eventLines().empty());
    shared->appendEvent("Central iniciada na porta 49640.");
    shared->appendEvent("ana entrou.");
    settle();
    const auto lines = panel.eventLines();
    // An assertion, since lines[0] and lines[1] are read next.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]->text().toStdString(), "Central iniciada na porta 49640.");
    EXPECT_EQ(lines[1]->text().toStdString(), "ana entrou.");
}

// The largest configuration validation accepts costs the panel what a small one does: the rights
// are painted as they come into view, not built as widgets for every account and channel.
TEST_F(CentralPanelTest, TheLargestConfigurationBuildsNoMoreThanASmallOne) {
    shared->setConfiguration(sample());
    settle();
    // Counted after a configuration is already on show, so the widgets of the configuration view
    // are in both figures.
    const auto small = panel.findChildren<QWidget*>().size();
    const auto largest = largestConfiguration();
    // Guards the premise: if the helper went past what validate() accepts, the comparison would be
    // about a configuration of no interest.
    ASSERT_NO_THROW(largest.validate());
    shared->setConfiguration(largest);
    settle();
    // A widget per right would add 256 × 128 = 32768 cells with two letters each, so an equal
    // count shows that none are built.
    EXPECT_EQ(panel.findChildren<QWidget*>().size(), small);
    EXPECT_EQ(panel.summaryText().text().toStdString(), "256 usuários · 128 canais · 0 grupos · Porta 49640");

    // The last account's last right is there to scroll to, and a redraw that changes no right
    // keeps the table where the operator left it.
    CentralRights& table = panel.rightsTable();
    ASSERT_EQ(table.rows(), 256);
    ASSERT_EQ(table.columns(), 128);
    auto* area = panel.findChild<QScrollArea*>("rightsTable");
    ASSERT_NE(area, nullptr);
    // Rows and columns count from zero, so 255 and 127 are the last of 256 and 128.
    const QRect last = table.letterRect(255, 127, false);
    area->ensureVisible(last.center().x(), last.center().y());
    settle();
    const QPoint place(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
    // Makes sure the table really scrolled; at zero, the comparison after the redraw would hold
    // even if the position had been lost.
    EXPECT_GT(place.y(), 0);
    EXPECT_TRUE(letterIn(table, 255, 127, false, colors::listenColor()));
    shared->setCentralStatus("Central iniciada.");
    settle();
    EXPECT_EQ(QPoint(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value()), place);
}

// The newest events are in view and followed, unless the operator has scrolled up to older ones.
TEST_F(CentralPanelTest, TheEventsListFollowsTheNewestUnlessScrolledUp) {
    QScrollArea* list = panel.findChild<QScrollArea*>("centralEvents");
    ASSERT_NE(list, nullptr);
    // True when the whole label of the last event lies inside the viewport; a partly visible one
    // doesn't count. The label is mapped to the viewport because its own position is relative to
    // the scrolled content. With no events the answer is false, which also keeps back() off an
    // empty list.
    const auto newestInView = [&] {
        const auto lines = panel.eventLines();
        if (lines.empty()) return false;
        QLabel* newest = lines.back();
        const QRect place(newest->mapTo(list->viewport(), QPoint(0, 0)), newest->size());
        return list->viewport()->rect().contains(place);
    };
    for (int line = 1; line <= 30; ++line) shared->appendEvent("Evento " + std::to_string(line) + ".");
    settle();
    // Without overflow the newest line would be in view anyway and the rest of the test would
    // prove nothing.
    ASSERT_GT(list->verticalScrollBar()->maximum(), 0) << "more events than the list shows";
    EXPECT_TRUE(newestInView());

    shared->appendEvent("ana entrou.");
    settle();
    EXPECT_TRUE(newestInView()) << "a new entry is followed";

    // Scrolled before the event is added, because the position at that moment decides whether the
    // list follows.
    list->verticalScrollBar()->setValue(0);  // the operator reads older ones
    shared->appendEvent("bia entrou.");
    settle();
    EXPECT_EQ(list->verticalScrollBar()->value(), 0) << "reading older events, the view stays";
    // Confirms that the new line really lies below the view, so that staying at 0 is a choice and
    // not a lack of content.
    EXPECT_FALSE(newestInView());

    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    shared->appendEvent("caio entrou.");
    settle();
    EXPECT_TRUE(newestInView()) << "back at the bottom, it follows again";
    EXPECT_EQ(panel.eventLines().back()->text().toStdString(), "caio entrou.");
}

}  // namespace
