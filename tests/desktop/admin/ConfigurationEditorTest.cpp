/*
 * Drives the configuration editor with synthetic clicks and keys, then checks the working copy it
 * keeps, what it hands to its save callback and the one line where refusals appear. A test builds
 * a CentralConfiguration, gives it to a ConfigurationEditor together with the fixture's recorder,
 * acts on it and compares draft() or the recorded saves. Controls in the lists are drawn, not held
 * as one widget each, so they are found by name as a point inside a widget and clicked there. That
 * lookup works on the shown section, so a test shows the editor, picks the section and lets events
 * settle before it presses anything.
 */
#include "desktop/ui/WidgetTesting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QVBoxLayout>
#include <QPushButton>

#include "admin/ConfigurationEditor.h"

#include <nlohmann/json.hpp>

namespace veltrano {
namespace {

using veltrano::testing::ViewTest;

// Two accounts, so that one can be the direct target of the other; "ana" comes first and is the
// one a new editor selects. Nobody has a membership in "Palco" yet, so the first press on a right
// there has to create it.
CentralConfiguration sample() {
    CentralConfiguration configuration = CentralConfiguration::empty();
    configuration.name = "Estúdio";
    configuration.groupNames = std::vector<std::string>{"Palco"};
    configuration.accounts = {Account::named("ana"), Account::named("bia")};
    return configuration;
}

// The largest configuration validation accepts: 256 accounts with every right on 128 channels, 64
// full channel groups.
CentralConfiguration largest() {
    CentralConfiguration configuration = CentralConfiguration::empty();
    configuration.name = "Grande";
    std::vector<std::string> channels;
    for (int channel = 0; channel < 128; ++channel) channels.push_back("Canal " + std::to_string(channel));
    configuration.groupNames = channels;
    std::vector<ChannelSet> sets;
    // Each group takes six neighbouring channels starting at its own number: group 0 holds
    // channels 0 to 5 and group 63 holds 63 to 68, so the iterators stay inside the 128.
    for (int set = 0; set < 64; ++set)
        sets.push_back({"Grupo " + std::to_string(set), std::vector<std::string>(channels.begin() + set, channels.begin() + set + 6)});
    configuration.channelSets = sets;
    for (int user = 0; user < 256; ++user) {
        Account account = Account::named("usuario" + std::to_string(user));
        // Both rights start on, so a press on one turns it off. The first member is listening and
        // the second talking: pressing "Ouvir" turns {true, true} into {false, true}.
        for (const auto& channel : channels) account.groups[channel] = Membership{true, true};
        configuration.accounts.push_back(std::move(account));
    }
    return configuration;
}

// Counts the widgets made while it lives.
class WidgetsMade : public QObject {
public:
    // A filter on the application sees the events of all its objects in this thread, so a new
    // child is noticed wherever in the editor it is made.
    WidgetsMade() { qApp->installEventFilter(this); }
    ~WidgetsMade() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Qt may send ChildAdded before the child is fully constructed, so it is asked nothing
        // beyond isWidgetType(). A widget without a parent sends no such event and is not counted,
        // while an existing one moved to another parent is.
        if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(event)->child()->isWidgetType()) ++count;
        // False passes the event on to its receiver; true would swallow it and disturb the
        // behaviour being measured.
        return false;
    }
};

class ConfigurationEditorTest : public ViewTest {
protected:
    // Every configuration handed to the save callback, oldest first. It belongs to the fixture, so
    // all editors made in one test write to the same list.
    std::vector<CentralConfiguration> saved;
    ConfigurationEditor::OnSave recorder() {
        return [this](const CentralConfiguration& configuration) { saved.push_back(configuration); };
    }
    // Searches all descendants and throws when none matches, so the test fails with the missing
    // name instead of using a null pointer. A field opened inside a list carries the name of the
    // cell it is open on, so look it up after the press that opens it.
    template <typename T>
    static T& child(QWidget& parent, const QString& name) {
        T* found = parent.findChild<T*>(name);
        if (!found) throw std::runtime_error("no widget " + name.toStdString());
        return *found;
    }
    // A click where the list of the shown section draws the named control.
    static void press(ConfigurationEditor& editor, const QString& name) {
        // The position is asked for at every press because an earlier edit may have moved the
        // line. Settling afterwards lets the list catch up before the next lookup.
        const auto spot = editor.control(name);
        if (!spot) throw std::runtime_error("no control " + name.toStdString());
        QTest::mouseClick(spot->widget, Qt::LeftButton, {}, spot->point);
        veltrano::testing::settle();
    }
    // Keys, each to the widget with the focus (in an open picker's choices, to them): key names
    // ("Tab", "Right", "Space"...) or else text typed.
    static void type(const QString& keys) {
        static const std::map<QString, Qt::Key> named{
            {"Tab", Qt::Key_Tab}, {"Backtab", Qt::Key_Backtab}, {"Left", Qt::Key_Left}, {"Right", Qt::Key_Right},
            {"Up", Qt::Key_Up}, {"Down", Qt::Key_Down}, {"Home", Qt::Key_Home}, {"End", Qt::Key_End},
            {"Space", Qt::Key_Space}, {"Return", Qt::Key_Return}, {"Escape", Qt::Key_Escape},
            {"PageUp", Qt::Key_PageUp}, {"PageDown", Qt::Key_PageDown}};
        // Splitting at blanks means a blank can only be sent as the word "Space", and a word equal
        // to a key name is pressed, not typed. "Bi Escape" types B and i, then presses Escape.
        for (const QString& key : keys.split(' ', Qt::SkipEmptyParts)) {
            // Looked up again for each key, since the key before may have opened or closed a popup
            // or moved the focus. An open popup goes first: the widget focused inside it, or the
            // popup itself when there is none.
            QWidget* popup = QApplication::activePopupWidget();
            QWidget* focused = popup ? (popup->focusWidget() ? popup->focusWidget() : popup) : QApplication::focusWidget();
            if (!focused) throw std::runtime_error("nothing has the focus for " + key.toStdString());
            if (named.contains(key)) QTest::keyClick(focused, named.at(key));
            else QTest::keyClicks(focused, key);
            veltrano::testing::settle();
        }
    }
    // type() relies on the application's focus widget, which needs an active window. Throwing here
    // stops the test at the cause and not at some later key.
    static void activate(QWidget& window) {
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window)) throw std::runtime_error("the window never became active");
    }
    // One text for a whole configuration, so a difference in any serialized field shows. The JSON
    // library keeps object keys sorted by default, so equal content gives equal text.
    static std::string comparable(const CentralConfiguration& configuration) { return nlohmann::json(configuration).dump(); }
};

TEST_F(ConfigurationEditorTest, WithoutAccountsNothingIsSelectedAndNothingCanBeSaved) {
    ConfigurationEditor editor(CentralConfiguration::empty(), recorder());
    EXPECT_EQ(editor.selectedUser(), "");
    EXPECT_FALSE(editor.saveButton().isEnabled());
    EXPECT_EQ(editor.originPicker().count(), 1);
    EXPECT_EQ(editor.originPicker().itemText(0), "Selecione");
    // The editor is never shown here, so isVisible() would be false for any child. isHidden() is
    // true only if the box itself was hidden.
    EXPECT_TRUE(child<QCheckBox>(editor, "receiveDirect").isHidden());
}

TEST_F(ConfigurationEditorTest, TheNameIsSavedTrimmedAndABlankNameCannotBeSaved) {
    ConfigurationEditor editor(sample(), recorder());
    EXPECT_EQ(editor.selectedUser(), "ana");
    // Blanks alone count as no name, so the button goes off and comes back once there is something
    // else to keep. The trimmed text also replaces what was typed, so the field shows what was
    // stored.
    QTest::keyClicks(&editor.nameField(), "x");
    editor.nameField().clear();
    QTest::keyClicks(&editor.nameField(), "   ");
    EXPECT_FALSE(editor.saveButton().isEnabled());
    editor.nameField().clear();
    QTest::keyClicks(&editor.nameField(), "  Estudio B  ");
    // A click on a disabled button does nothing, so the test stops here if the button did not come
    // back.
    ASSERT_TRUE(editor.saveButton().isEnabled());
    editor.saveButton().click();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.back().name, std::optional<std::string>("Estudio B"));
    EXPECT_EQ(editor.nameField().text(), "Estudio B");
}

// The broken limit arrives with the configuration and not through an edit, so save() has to
// validate the whole draft itself. It then leaves the callback uncalled and puts the sentence on
// the error line. Adding the channel "Fantasma" gives the abbreviation its channel, which empties
// the line and makes the same draft savable.
TEST_F(ConfigurationEditorTest, AConfigurationThatBreaksALimitIsRefusedUntilMended) {
    CentralConfiguration broken = sample();
    broken.abbreviations = std::map<std::string, std::string>{{"Fantasma", "FAN"}};  // no such channel
    ConfigurationEditor editor(broken, recorder());
    editor.save();
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(editor.errorLine().text(), "Configuração ou convite inválido.");
    editor.setSection(0);
    QTest::keyClicks(&editor.groupNameField(), "Fantasma");
    QTest::keyClick(&editor.groupNameField(), Qt::Key_Return);
    EXPECT_EQ(editor.errorLine().text(), "");
    editor.save();
    EXPECT_EQ(saved.size(), 1u);
}

TEST_F(ConfigurationEditorTest, RefusalsGoToTheOneLineAndTheNextSuccessEmptiesIt) {
    ConfigurationEditor editor(sample(), recorder());
    // Names are compared without regard to case, so "PALCO" collides with the existing "Palco". An
    // accepted name empties the field, while a refused one is left there to be corrected.
    QTest::keyClicks(&editor.groupNameField(), "PALCO");
    editor.addGroup();
    EXPECT_EQ(editor.errorLine().text().toStdString(), ConfigurationEdit::channelRefused);
    EXPECT_EQ(editor.groupNameField().text(), "PALCO");  // the typed text stays
    editor.groupNameField().setText("Luz");
    editor.addGroup();
    EXPECT_EQ(editor.errorLine().text(), "");
    EXPECT_EQ(editor.groupNameField().text(), "");

    editor.setSection(2);
    editor.userNameField().setText("ANA");
    editor.addUser();
    EXPECT_EQ(editor.errorLine().text().toStdString(), ConfigurationEdit::userRefused);
    // The blanks are trimmed before the account is made, and the new account becomes the selected
    // one.
    editor.userNameField().setText("  Caio ");
    editor.addUser();
    EXPECT_EQ(editor.errorLine().text(), "");
    EXPECT_EQ(editor.selectedUser(), "Caio");
}

TEST_F(ConfigurationEditorTest, CancelDropsTheEditsWithoutSaving) {
    ConfigurationEditor editor(sample(), recorder());
    int dismissed = 0;
    // The editor only reports that it wants to close; its owner decides how. The added channel
    // stays in the draft and never reaches the save callback.
    editor.dismiss = [&] { ++dismissed; };
    editor.groupNameField().setText("Luz");
    editor.addGroup();
    editor.cancelButton().click();
    EXPECT_EQ(dismissed, 1);
    EXPECT_TRUE(saved.empty());
}

TEST_F(ConfigurationEditorTest, TheDirectTalkSectionFollowsTheSelectionAndItsRemoval) {
    ConfigurationEditor editor(sample(), recorder());
    editor.show();
    // Section 3 edits the direct targets of the selected account, here "ana", so it offers only
    // "bia".
    editor.setSection(3);
    veltrano::testing::settle();
    EXPECT_FALSE(editor.control("target:ana"));  // never its own target
    press(editor, "target:bia");
    EXPECT_EQ(editor.draft().accounts[0].directTargets, (std::vector<std::string>{"bia"}));

    editor.setSection(2);
    veltrano::testing::settle();
    // Removing an account also strikes it from the targets of the others. The selection stays on
    // "ana" until she is removed too; with no account left it is empty and saving is disabled.
    press(editor, "removeUser:bia");
    EXPECT_TRUE(editor.draft().accounts[0].directTargets.empty());
    editor.removeUser("ana");
    EXPECT_EQ(editor.selectedUser(), "");
    EXPECT_FALSE(editor.saveButton().isEnabled());
}

TEST_F(ConfigurationEditorTest, TheUsersTableWritesRightsAndFlagsIntoTheCopy) {
    ConfigurationEditor editor(sample(), recorder());
    editor.show();
    editor.setSection(2);
    veltrano::testing::settle();
    // The press creates the missing membership with the talk right alone, hence {false, true}.
    press(editor, "talk:ana:Palco");
    EXPECT_EQ(editor.draft().accounts[0].groups.at("Palco"), (Membership{false, true}));
    press(editor, "ADM:ana");
    EXPECT_EQ(editor.draft().accounts[0].admin, std::optional<bool>(true));
    press(editor, "talk:ana:Palco");  // an administrator's "Falar" cannot be pressed
    EXPECT_EQ(editor.draft().accounts[0].groups.at("Palco"), (Membership{false, true}));
    // Switching the flag off removes the value and does not store false, so an account switched on
    // and off again is as it was before.
    press(editor, "ADM:ana");
    EXPECT_FALSE(editor.draft().accounts[0].admin.has_value());

    press(editor, "displayName:bia");
    auto& shown = child<QLineEdit>(editor, "displayName:bia");
    // Of the 40 characters 32 are kept, both in the draft and in the field, so what is shown never
    // differs from what is stored.
    QTest::keyClicks(&shown, QString(40, QChar('a')));
    EXPECT_EQ(editor.draft().accounts[1].displayName, std::optional<std::string>(std::string(32, 'a')));
    EXPECT_EQ(shown.text().size(), 32);
}

TEST_F(ConfigurationEditorTest, TheLargestConfigurationOpensWithAsFewWidgetsAsASmallOneAndAChangeMakesNone) {
    // Counts all descendants of the editor in each of the four sections. Equal counts for 2 and
    // for 256 accounts mean that the number of widgets does not grow with the data.
    const auto widgetsShowing = [](ConfigurationEditor& editor) {
        std::vector<qsizetype> counts;
        for (int section = 0; section < 4; ++section) {
            editor.setSection(section);
            veltrano::testing::settle();
            counts.push_back(editor.findChildren<QWidget*>().size());
        }
        return counts;
    };
    ConfigurationEditor small(sample(), recorder());
    small.show();
    ConfigurationEditor editor(largest(), recorder());
    activate(editor);
    EXPECT_EQ(widgetsShowing(editor), widgetsShowing(small));

    struct Change {
        int section;
        const char* what;
        std::function<void()> make;
        std::function<bool()> made;
    };
    // Bound once to the live working copy, so each check below reads the state after its change.
    const auto& accounts = editor.draft().accounts;
    // The changes run in this order on one editor and build on each other. Those that use an
    // account's index come before "usuario3" is removed, which shifts later accounts down by one.
    // The user and the channel added fit only because one of each was removed just before: 255 + 1
    // and 127 + 1.
    const Change changes[] = {
        {2, "a right", [&] { press(editor, "listen:usuario200:Canal 127"); },
         [&] { return accounts[200].groups.at("Canal 127") == Membership{false, true}; }},
        {2, "a switch", [&] { press(editor, "Trava ajustes:usuario255"); }, [&] { return accounts[255].lockSettings == true; }},
        // From that switch, up past lines not drawn yet and along to the last channel ("Canal 99" in
        // the lists' order).
        {2, "keyboard moves and a right", [&] {
             // The spot lies on a widget inside the list, and its parent, the list, is what takes
             // the keys. The press of the change before left the cursor on that switch.
             editor.control("Trava ajustes:usuario255")->widget->parentWidget()->setFocus(Qt::TabFocusReason);
             // 255 - 40 gives usuario215. The channels are ordered as text, where "Canal 127"
             // sorts before "Canal 99", so End lands on the "Ouvir" of "Canal 99".
             type(QStringLiteral("Up ").repeated(40) + "End Space");
         },
         [&] { return accounts[215].groups.at("Canal 99") == Membership{false, true}; }},
        {2, "a display name", [&] {
             press(editor, "displayName:usuario9");
             // The field answers to this name although no widget may be made, so an existing field
             // is reused and named after the cell it opens on.
             QTest::keyClicks(&child<QLineEdit>(editor, "displayName:usuario9"), "Nove");
         },
         [&] { return accounts[9].displayName == std::optional<std::string>("Nove"); }},
        {2, "a removed user", [&] { press(editor, "removeUser:usuario3"); }, [&] { return accounts.size() == 255u; }},
        {2, "an added user", [&] {
             QTest::keyClicks(&editor.userNameField(), "Caio");
             QTest::keyClick(&editor.userNameField(), Qt::Key_Return);
         },
         [&] { return accounts.size() == 256u && accounts.back().id == "Caio"; }},
        {0, "a removed channel", [&] { press(editor, "removeChannel:Canal 5"); },
         [&] { return editor.draft().allGroups().size() == 127u; }},
        {0, "an added channel", [&] {
             QTest::keyClicks(&editor.groupNameField(), "Luz");
             QTest::keyClick(&editor.groupNameField(), Qt::Key_Return);
         },
         [&] { return editor.draft().allGroups().size() == 128u; }},
        {1, "a moved group", [&] { press(editor, "moveDown:62"); }, [&] { return editor.draft().channelSets->back().name == "Grupo 62"; }},
        {1, "a removed group", [&] { press(editor, "removeSet:0"); }, [&] { return editor.draft().channelSets->size() == 63u; }},
        {3, "a direct target", [&] { press(editor, "target:usuario255"); },  // of "Caio", selected when added
         [&] { return accounts.back().directTargets == std::vector<std::string>{"usuario255"}; }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        editor.setSection(change.section);
        veltrano::testing::settle();
        // Counting starts once the section has settled, so widgets made by the switch of section
        // are not charged to the change.
        WidgetsMade made;
        change.make();
        veltrano::testing::settle();
        EXPECT_TRUE(change.made());
        EXPECT_EQ(made.count, 0);
    }
}

TEST_F(ConfigurationEditorTest, AFieldBeingTypedInStaysWhileTheListChangesAroundIt) {
    CentralConfiguration configuration = sample();
    configuration.accounts.push_back(Account::named("caio"));
    ConfigurationEditor editor(configuration, recorder());
    editor.show();
    editor.setSection(2);
    veltrano::testing::settle();
    press(editor, "displayName:bia");
    // QPointer turns null if the widget is deleted, so the assertions below can tell whether this
    // very field survived.
    QPointer<QLineEdit> field = &child<QLineEdit>(editor, "displayName:bia");
    QTest::keyClicks(field, "Bi");
    const QRect before = field->geometry();

    // Neither press may move the field: the first changes a right on its own line, and the second
    // inserts a copy after "caio", below it.
    press(editor, "talk:bia:Palco");
    press(editor, "copyUser:caio");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->geometry(), before);
    press(editor, "removeUser:ana");  // the line moves up, the field with it
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->isVisible());
    EXPECT_EQ(field->text(), "Bi");
    EXPECT_LT(field->geometry().top(), before.top());
    // The field must lie over the cell of its own account, not merely somewhere higher up.
    EXPECT_TRUE(field->geometry().contains(editor.control("displayName:bia")->point));
}

// Each control drawn in a list does what its control did: the right account, channel and group.
TEST_F(ConfigurationEditorTest, ClicksInTheListsActOnTheLineAndColumnUnderThem) {
    // Three accounts, two channels and two groups, so that a hit one line or one column off
    // changes something else and fails the check. Group "B" holds a single channel, so a short
    // list of slots is drawn as well.
    CentralConfiguration configuration = sample();
    configuration.groupNames = std::vector<std::string>{"Luz", "Palco"};
    configuration.accounts.push_back(Account::named("caio"));
    configuration.channelSets = std::vector<ChannelSet>{{"A", {"Luz", "", "", "", "", ""}}, {"B", {"Palco"}}};
    struct Case {
        int section;
        const char* control;
        std::function<bool(const CentralConfiguration&)> done;
    };
    // A new editor selects "ana", so "target:caio" lands on accounts[0]. A copy goes right after
    // its source: "bia 2" takes index 2 and pushes "caio" to index 3. With two groups, "moveUp:1"
    // and "moveDown:0" give the same order.
    const Case cases[] = {
        {2, "listen:bia:Palco", [](const auto& c) { return c.accounts[1].groups.at("Palco") == Membership{true, false}; }},
        {2, "talk:caio:Luz", [](const auto& c) { return c.accounts[2].groups.at("Luz") == Membership{false, true}; }},
        {2, "ENABLE:bia", [](const auto& c) { return !c.accounts[1].enabled; }},
        {2, "Trava canais:caio", [](const auto& c) { return c.accounts[2].lockChannels == true; }},
        {2, "Trava ajustes:ana", [](const auto& c) { return c.accounts[0].lockSettings == true; }},
        {2, "copyUser:bia", [](const auto& c) { return c.accounts.size() == 4 && c.accounts[2].id == "bia 2"; }},
        {2, "removeUser:caio", [](const auto& c) { return c.accounts.size() == 2; }},
        {0, "removeChannel:Palco", [](const auto& c) { return c.allGroups() == std::vector<std::string>{"Luz"}; }},
        {1, "moveUp:1", [](const auto& c) { return (*c.channelSets)[0].name == "B"; }},
        {1, "moveDown:0", [](const auto& c) { return (*c.channelSets)[0].name == "B"; }},
        {1, "removeSet:1", [](const auto& c) { return c.channelSets->size() == 1 && (*c.channelSets)[0].name == "A"; }},
        {3, "target:caio", [](const auto& c) { return c.accounts[0].directTargets == std::vector<std::string>{"caio"}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        // A fresh editor for each case, so the indexes in its check do not depend on the cases
        // before it.
        ConfigurationEditor editor(configuration, recorder());
        editor.show();
        editor.setSection(c.section);
        veltrano::testing::settle();
        press(editor, c.control);
        EXPECT_TRUE(c.done(editor.draft()));
    }
    // The first group cannot go up, nor the last down.
    ConfigurationEditor editor(configuration, recorder());
    editor.show();
    editor.setSection(1);
    veltrano::testing::settle();
    // Both names must still have a spot to click, or press() would throw; the clicks just change
    // nothing.
    press(editor, "moveUp:0");
    press(editor, "moveDown:1");
    EXPECT_EQ(editor.draft().channelSets, configuration.channelSets);
}

TEST_F(ConfigurationEditorTest, AnAbbreviationAndASlotAreChosenInTheirCells) {
    CentralConfiguration configuration = sample();
    configuration.groupNames = std::vector<std::string>{"Luz", "Palco"};
    configuration.channelSets = std::vector<ChannelSet>{{"A", {"Luz"}}};
    ConfigurationEditor editor(configuration, recorder());
    editor.show();
    // A new editor shows section 0, where the channels are, so no section has to be set first.
    press(editor, "abbreviation:Palco");
    // The leading blank is dropped and the rest cut to eight characters, giving "PALCO-PR".
    QTest::keyClicks(&child<QLineEdit>(editor, "abbreviation:Palco"), " PALCO-PRINCIPAL");
    EXPECT_EQ(editor.draft().abbreviations, (std::map<std::string, std::string>{{"Palco", "PALCO-PR"}}));

    editor.setSection(1);
    veltrano::testing::settle();
    // Group "A" stores one channel only. Choosing for slot 4 fills the list up to six entries,
    // with the slots in between left empty.
    press(editor, "slot:0:4");
    auto& picker = child<QComboBox>(editor, "slot:0:4");
    ASSERT_EQ(picker.count(), 3);  // "N/A" and the two channels
    // The choices start at "N/A", so two steps down reach "Palco". The keys go to the picker's
    // view, since that is what is open.
    QTest::keyClick(picker.view(), Qt::Key_Down);
    QTest::keyClick(picker.view(), Qt::Key_Down);
    QTest::keyClick(picker.view(), Qt::Key_Return);
    veltrano::testing::settle();
    EXPECT_EQ(editor.draft().channelSets->front().channels, (std::vector<std::string>{"Luz", "", "", "", "Palco", ""}));
}

// The keyboard reaches each list with Tab, walks its cells with the arrows and acts on one as a click
// on it does; a text or a choice opens where the cursor is. Each case's keys end in the same working
// copy as its clicks (and what they type); a case without clicks changes nothing.
TEST_F(ConfigurationEditorTest, KeysInTheListsDoWhatClicksOnTheSameCellsDo) {
    CentralConfiguration configuration = sample();
    configuration.groupNames = std::vector<std::string>{"Luz", "Palco"};
    configuration.accounts[0].admin = true;  // ana: no "Falar" to press
    configuration.accounts.push_back(Account::named("caio"));
    configuration.channelSets = std::vector<ChannelSet>{{"A", {"Luz", "", "", "", "", ""}}, {"B", {"Palco"}}};
    struct Click {
        const char* control;
        const char* then;  // typed afterwards
    };
    struct Case {
        int section;
        const char* keys;  // from the section's first field
        std::vector<Click> clicks;
    };
    // The first Tab goes from the field to the next control and the second enters the list at its
    // first cell. A user's line starts with copy, remove, display name, ENABLE and ADM, so four
    // steps right reach ADM; the channel rights end the line. In a group's line the arrows skip
    // the move that is not possible, so Left from the end is "moveDown" on the first group and
    // "moveUp" on the last.
    const Case cases[] = {
        {2, "Tab Tab Right Right Right Right Space", {{"ADM:ana", ""}}},
        {2, "Tab Tab End Space", {{"listen:ana:Palco", ""}}},
        {2, "Tab Tab End Left Left Space", {{"Trava ajustes:ana", ""}}},  // past the "Falar" ana cannot press
        {2, "Tab Tab End Left Down Space", {{"listen:bia:Luz", ""}}},     // the cell below, though the columns differ
        {2, "Tab Tab Down End Left Return", {{"talk:bia:Palco", ""}}},
        {2, "Tab Tab Down Down Right Space", {{"removeUser:caio", ""}}},
        {2, "Tab Tab Down Home Right Right Right Return", {}},  // Return is no switch's key
        {2, "Tab Tab Down Right Right Bia", {{"displayName:bia", "Bia"}}},
        {2, "Tab Tab Tab Tab Tab Space", {{"ENABLE:ana", ""}}},           // Tab walks the cells
        {2, "Tab Tab Down Backtab Space", {{"listen:ana:Palco", ""}}},    // back over a line's start
        {2, "Tab Tab PageDown Right Space", {{"removeUser:caio", ""}}},
        {2, "Tab Tab Down Down PageUp End Space", {{"listen:ana:Palco", ""}}},
        {2, "Tab Tab Down Right Right Return Bi Escape Right Space", {{"displayName:bia", "Bi"}, {"ENABLE:bia", ""}}},
        {0, "Tab Tab Down Right Space", {{"removeChannel:Palco", ""}}},
        {0, "Tab Tab PL", {{"abbreviation:Luz", "PL"}}},
        {0, "Tab Tab Down Return LZ Tab", {{"abbreviation:Palco", "LZ"}}},
        {1, "Tab Tab End Left Space", {{"moveDown:0", ""}}},
        {1, "Tab Tab Down End Left Return", {{"moveUp:1", ""}}},
        {1, "Tab Tab Down End Space", {{"removeSet:1", ""}}},
        {1, "Tab Tab Right Return Down Down Return", {{"slot:0:1", "Down Down Return"}}},
        {3, "Tab Tab Right Space", {{"target:caio", ""}}},
        {3, "Tab Tab Return", {}},
        {3, "Tab Tab Tab Space", {{"target:caio", ""}}},
    };
    // Indexed by section and filled anew for each case, because the fields belong to that case's
    // editor.
    QWidget* firsts[] = {nullptr, nullptr, nullptr, nullptr};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        ConfigurationEditor byKeys(configuration, recorder());
        activate(byKeys);
        byKeys.setSection(c.section);
        firsts[0] = &byKeys.groupNameField();
        firsts[1] = &byKeys.setNameField();
        firsts[2] = &byKeys.userNameField();
        firsts[3] = &byKeys.originPicker();
        firsts[c.section]->setFocus(Qt::TabFocusReason);
        veltrano::testing::settle();
        type(c.keys);

        // Made after the keys are typed, because activating this window takes the focus away from
        // the other editor.
        ConfigurationEditor byClicks(configuration, recorder());
        activate(byClicks);
        byClicks.setSection(c.section);
        veltrano::testing::settle();
        for (const auto& click : c.clicks) {
            press(byClicks, click.control);
            type(click.then);
        }
        EXPECT_EQ(comparable(byKeys.draft()), comparable(byClicks.draft()));
        // Without this, a case where neither the keys nor the clicks did anything would pass as
        // equal.
        EXPECT_EQ(comparable(byKeys.draft()) == comparable(configuration), c.clicks.empty());
    }
}

// A field opened from the keyboard gives the keys back to its list: Escape to the same cell, Tab
// on to the next cell and Shift+Tab back; Ctrl+Tab leaves the list, and Shift+Tab comes back to
// that cell. The list tells a screen reader which cell it is on.
TEST_F(ConfigurationEditorTest, AFieldOpenedFromTheKeyboardIsLeftWithEscapeOrTab) {
    ConfigurationEditor editor(sample(), recorder());
    activate(editor);
    editor.setSection(2);
    editor.userNameField().setFocus(Qt::TabFocusReason);
    veltrano::testing::settle();
    type("Tab Tab");
    // Kept to check later that the focus comes back to this same list and not to another widget.
    QWidget* list = QApplication::focusWidget();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->accessibleName(), "Usuários");
    EXPECT_EQ(list->accessibleDescription(), "Duplicar usuário · ana");
    type("End");
    EXPECT_EQ(list->accessibleDescription(), "Ouvir · ana · Palco: desligado");
    type("Space");
    EXPECT_EQ(list->accessibleDescription(), "Ouvir · ana · Palco: ligado");

    // Home goes to the copy button, the first cell, and two steps right reach the display name,
    // where Return opens the field.
    type("Home Right Right Return");
    auto& field = child<QLineEdit>(editor, "displayName:ana");
    EXPECT_TRUE(field.hasFocus());
    type("Ana Escape");
    EXPECT_TRUE(list->hasFocus());
    EXPECT_FALSE(field.isVisible());
    EXPECT_EQ(list->accessibleDescription(), "Nome exibido · ana: Ana");
    // A character typed on the cell opens the field with the cursor after the existing text, so
    // "Ana" becomes "Anax" and is not replaced. Tab then closes the field and moves on to the next
    // cell.
    type("x Tab");
    EXPECT_EQ(editor.draft().accounts[0].displayName, std::optional<std::string>("Anax"));
    EXPECT_FALSE(field.isVisible());
    EXPECT_TRUE(list->hasFocus());
    EXPECT_EQ(list->accessibleDescription(), "ENABLE · ana: ligado");
    type("Backtab");
    EXPECT_TRUE(list->hasFocus());
    EXPECT_EQ(list->accessibleDescription(), "Nome exibido · ana: Anax");

    // Sent directly because type() has no way to add a modifier. Plain Tab would only move to the
    // next cell.
    QTest::keyClick(list, Qt::Key_Tab, Qt::ControlModifier);
    veltrano::testing::settle();
    EXPECT_FALSE(list->hasFocus());
    EXPECT_FALSE(field.hasFocus());
    type("Backtab");
    EXPECT_TRUE(list->hasFocus());
    EXPECT_EQ(list->accessibleDescription(), "Nome exibido · ana: Anax");
}

// The sheet as the window holds it: in a dialog, "Cancelar" closing it. Return in any field or on
// any control does the field's own action or nothing, Escape nothing: the sheet stays with every
// edit, and a refusal stays in view. The largest configuration, where every addition is refused.
TEST_F(ConfigurationEditorTest, ReturnAndEscapeNeverCloseTheSheetNorDropItsEdits) {
    const CentralConfiguration configuration = largest();
    struct Case {
        int section;
        const char* keys;  // from the section's first field, or the central's name
        bool fromName;
        std::function<bool(const ConfigurationEditor&)> done;
    };
    // Compares the exact sentence, so a refusal that was cleared by Return or Escape, or replaced
    // by another, fails the case.
    const auto refused = [](const char* sentence) {
        return [sentence](const ConfigurationEditor& editor) { return editor.error() == sentence; };
    };
    // Checks the error too, since a key that did nothing must not leave a refusal behind.
    const auto untouched = [&](const ConfigurationEditor& editor) {
        return comparable(editor.draft()) == comparable(configuration) && editor.error().empty();
    };
    // In the first case the digit after Escape shows that the name still takes keys: "Grande"
    // becomes "Grande23". The names in the next three are unused and are refused for the count
    // alone, with 128 channels, 64 groups and 256 accounts already there.
    const Case cases[] = {
        {0, "2 Return Escape 3", true, [](const auto& editor) { return editor.draft().name == "Grande23"; }},
        {0, "Luz Return Escape", false, refused("Use um nome de canal único, de até 128 bytes (máximo 128 canais).")},
        {1, "Extra Return Escape", false, refused("Use um nome de grupo único, de até 64 bytes (máximo 64 grupos).")},
        {2, "extra Return Escape", false, refused("Use um nome de usuário único, de até 128 bytes.")},
        {2, "Tab Return Escape", false, untouched},  // on "Adicionar usuário"
        // Space on "Falar", Return on "Ouvir": each a click on its right.
        {2, "Tab Tab Right Right Right Right Right Right Right Space Right Return Escape", false,
         [](const auto& editor) { return editor.draft().accounts[0].groups.at("Canal 0") == Membership{false, false}; }},
        {2, "Tab Tab Right Right Right Return Escape", false, untouched},  // on a switch
        {3, "Return Escape Tab Return Escape", false, untouched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        saved.clear();
        // A QDialog closes on Escape and may press a default button on Return. Only inside one can
        // the test show that the editor keeps those keys to itself.
        QDialog sheet;
        auto* layout = new QVBoxLayout(&sheet);
        // The dialog is its parent and deletes it at the end of each turn, so no editor outlives
        // its case.
        auto* editor = new ConfigurationEditor(configuration, recorder(), &sheet);
        editor->dismiss = [&sheet] { sheet.reject(); };
        layout->addWidget(editor);
        activate(sheet);
        editor->setSection(c.section);
        QWidget* firsts[] = {&editor->groupNameField(), &editor->setNameField(), &editor->userNameField(),
                             &editor->originPicker()};
        // Not by Tab, which would select the name for typing over it.
        (c.fromName ? &editor->nameField() : firsts[c.section])->setFocus(Qt::OtherFocusReason);
        veltrano::testing::settle();
        type(c.keys);
        EXPECT_TRUE(sheet.isVisible());
        EXPECT_TRUE(c.done(*editor)) << editor->error();
        EXPECT_TRUE(saved.empty());
    }
}

// A slot's choices left open while the groups move under them choose for the group they were
// opened for, or close; never for the group that took its place.
TEST_F(ConfigurationEditorTest, APickerOpenWhileTheGroupsMoveNeverChoosesForAnotherGroup) {
    CentralConfiguration configuration = sample();
    configuration.groupNames = std::vector<std::string>{"Luz", "Palco"};
    configuration.channelSets = std::vector<ChannelSet>{{"A", {"Luz", "", "", "", "", ""}}, {"B", {"Palco", "", "", "", "", ""}}};
    ConfigurationEditor editor(configuration, recorder());
    activate(editor);
    editor.setSection(1);
    veltrano::testing::settle();
    press(editor, "slot:1:1");
    auto& picker = child<QComboBox>(editor, "slot:1:1");
    ASSERT_TRUE(picker.view()->isVisible());
    // Moves the group directly and not by a click, which would close the open choices first.
    editor.moveSet(1, -1);  // B goes first, A second, under the open choices
    veltrano::testing::settle();
    // Both outcomes are allowed. If the choices are still open, one is taken, and it must land in
    // "B", now at index 0.
    if (picker.view()->isVisible()) {
        QTest::keyClick(picker.view(), Qt::Key_Down);
        QTest::keyClick(picker.view(), Qt::Key_Return);
        veltrano::testing::settle();
    }
    const auto& sets = *editor.draft().channelSets;
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].name, "B");
    // Index 1 is where the picker was opened, so a picker that remembered the index alone would
    // write into "A". The second slot of "B" is left unchecked, because it depends on whether the
    // choices stayed open.
    EXPECT_EQ(sets[1], (ChannelSet{"A", {"Luz", "", "", "", "", ""}}));
    EXPECT_EQ(sets[0].channels[0], "Palco");
}

}  // namespace
}  // namespace veltrano
