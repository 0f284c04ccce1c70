/*
 * Checks the control settings page in both directions: changes to a client-role model must reach
 * the widgets, and clicks or picks on the widgets must reach the model. The page follows the model
 * through its watch, so a test changes the model, calls page.watch().flush() and then reads the
 * widgets; without the flush it could read the earlier state. Shortcut edits stay in the model
 * until the save button writes them to the settings.
 */
#include "desktop/ui/WidgetTesting.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "admin/ControlSettingsView.h"
#include "app/ModelWatch.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

std::vector<std::string> labels(const QComboBox& picker) {
    std::vector<std::string> shown;
    for (int index = 0; index < picker.count(); ++index) shown.push_back(picker.itemText(index).toStdString());
    return shown;
}

class ControlSettingsViewTest : public ViewTest {
protected:
    std::unique_ptr<VeltranoModel> owner = model(AppRole::client);

    ShortcutBinding binding(std::string target, std::string name, std::string label = "") {
        ShortcutBinding made = ShortcutBinding::fresh();
        made.target = std::move(target);
        made.name = std::move(name);
        made.label = std::move(label);
        return made;
    }
};

// One page goes through all the cases, so each case after the first also checks that the row drops
// what the previous one showed.
TEST_F(ControlSettingsViewTest, TheNameControlPerTargetAndWhatTheProfileOffers) {
    struct Case {
        std::string target;
        std::string name;
        Permissions permissions;
        TextList directUsers;
        bool picker;
        bool field;
        std::vector<std::string> options;
        // Index into options, where 0 is the placeholder "Escolha"; -1 fills the cases whose
        // picker is hidden, where neither is read.
        int selected;
    };
    // The second flag decides what the picker offers: PROD has just the first and is left out. The
    // expected order is by bytes, not by alphabet: C is 0x43 and Á starts with 0xC3 in UTF-8, so
    // CÂMERAS comes before Áudio.
    const Permissions rights{{"PROD", {true, false}}, {"CÂMERAS", {false, true}}, {"Áudio", {false, true}}};
    const Case cases[] = {
        {"ptt", "", rights, {"ana"}, false, false, {}, -1},
        {"group", "", {}, {}, false, true, {}, -1},
        // Talk rights only, sorted.
        {"group", "", rights, {}, true, false, {"Escolha", "CÂMERAS", "Áudio"}, 0},
        {"group", "Áudio", rights, {}, true, false, {"Escolha", "CÂMERAS", "Áudio"}, 2},
        // A stored name the profile no longer offers stays visible and chosen.
        {"group", "Palco", rights, {}, true, false, {"Escolha", "CÂMERAS", "Áudio", "Palco (não encontrado)"}, 3},
        {"user", "bia", rights, {"caio", "bia"}, true, false, {"Escolha", "caio", "bia"}, 2},
        {"user", "", rights, {}, false, true, {}, -1},
    };
    ControlSettingsView page(*owner);
    for (const auto& c : cases) {
        owner->setPermissions(c.permissions);
        owner->setDirectUsers(c.directUsers);
        owner->setShortcuts({binding(c.target, c.name)});
        page.watch().flush();
        ASSERT_EQ(page.rows().size(), 1u);
        ShortcutRow& row = *page.rows()[0];
        EXPECT_EQ(!row.namePicker().isHidden(), c.picker) << c.target << " " << c.name;
        EXPECT_EQ(!row.nameField().isHidden(), c.field) << c.target << " " << c.name;
        if (c.picker) {
            EXPECT_EQ(labels(row.namePicker()), c.options);
            EXPECT_EQ(row.namePicker().currentIndex(), c.selected);
        }
    }
}

TEST_F(ControlSettingsViewTest, RowsAreAddedEditedRecordedAndRemoved) {
    owner->setPermissions({{"PROD", {true, true}}});
    ControlSettingsView page(*owner);
    EXPECT_TRUE(page.rows().empty());
    page.addButton().click();
    page.watch().flush();
    ASSERT_EQ(owner->shortcuts().size(), 1u);
    EXPECT_EQ(owner->shortcuts()[0].target, "ptt");
    EXPECT_FALSE(owner->settings().json(Settings::shortcuts)) << "adding stores nothing";
    ASSERT_EQ(page.rows().size(), 1u);
    ShortcutRow* row = page.rows()[0];
    EXPECT_EQ(row->recordButton().text().toStdString(), "Gravar tecla…");

    row->targetPicker().setCurrentIndex(1);
    // setCurrentIndex() does not emit activated(), which Qt sends for a user's choice, so the test
    // emits it by hand.
    Q_EMIT row->targetPicker().activated(1);
    page.watch().flush();
    EXPECT_EQ(owner->shortcuts()[0].target, "group");
    // The picker itself is not moved here, so the name has to come from the index the signal
    // carries: 0 is the placeholder, 1 is PROD.
    Q_EMIT row->namePicker().activated(1);
    page.watch().flush();
    EXPECT_EQ(owner->shortcuts()[0].name, "PROD");
    EXPECT_EQ(page.rows()[0], row) << "a row whose binding stays is kept";

    row->recordButton().click();
    page.watch().flush();
    EXPECT_EQ(owner->recordingShortcut(), owner->shortcuts()[0].id);
    EXPECT_EQ(row->recordButton().text().toStdString(), "Pressione a combinação…");
    // Plays a finished recording: a copy of the list gets the label and goes back with its id
    // unchanged, so the binding still belongs to this row, and then the recording ends.
    auto recorded = owner->shortcuts();
    recorded[0].label = "⌃⇧S";
    owner->setShortcuts(recorded);
    owner->setRecordingShortcut(std::nullopt);
    page.watch().flush();
    EXPECT_EQ(row->recordButton().text().toStdString(), "⌃⇧S");

    page.saveButton().click();
    EXPECT_TRUE(owner->settings().json(Settings::shortcuts));

    page.addButton().click();
    page.watch().flush();
    ASSERT_EQ(page.rows().size(), 2u);
    row->removeButton().click();
    settle();
    page.watch().flush();
    ASSERT_EQ(page.rows().size(), 1u);
    // Just the pointer's value is compared, because the removed row may be deleted by now. Both
    // rows were alive together, so their addresses differ.
    EXPECT_NE(page.rows()[0], row);
    EXPECT_EQ(owner->shortcuts().size(), 1u);
    EXPECT_EQ(owner->shortcuts()[0].target, "ptt");
}

// A stored list may hold one id twice: each binding gets a row, and a row left over when the list
// changes goes with the rest instead of staying on the page.
TEST_F(ControlSettingsViewTest, TwoBindingsWithOneIdMakeTwoRowsAndLeaveNoneBehind) {
    ControlSettingsView page(*owner);
    const ShortcutBinding twice = binding("ptt", "");
    owner->setShortcuts({twice, twice});
    page.watch().flush();
    ASSERT_EQ(page.rows().size(), 2u);
    // Finding rows by id alone would give the same widget for both bindings.
    EXPECT_NE(page.rows()[0], page.rows()[1]);
    ShortcutRow* first = page.rows()[0];

    owner->setShortcuts({twice, binding("ptt", "")});
    page.watch().flush();
    // deleteLater() takes effect when its event is handled; delivering those events now keeps a
    // row that is waiting for deletion out of the count below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(page.rows().size(), 2u);
    EXPECT_EQ(page.rows()[0], first);
    // Searches the widget tree rather than rows(), so it also finds a row that left the page's
    // list but is still its child.
    const auto onPage = page.findChildren<QWidget*>("shortcutRow");
    EXPECT_EQ(onPage.size(), 2) << "a row of the old list stayed on the page";
}

TEST_F(ControlSettingsViewTest, TheEndpointIsEditableOnlyWhileTheServerIsStopped) {
    ControlSettingsView page(*owner);
    EXPECT_EQ(page.portField().text().toStdString(), "49641");
    EXPECT_FALSE(page.allowLANToggle().isChecked());
    EXPECT_EQ(page.tokenField().text().size(), 72);
    struct Case {
        bool running;
        bool busy;
        // The fields' own switches, kept apart from the row's: a busy stopped server leaves the
        // fields on and turns the row off, a running one does the reverse.
        bool fields;
        bool row;
        const char* title;
    };
    const Case cases[] = {
        {false, false, true, true, "Ativar controle"},
        {false, true, true, false, "Ativar controle"},
        {true, false, false, true, "Desativar controle"},
    };
    for (const auto& c : cases) {
        owner->setControlRunning(c.running);
        owner->setControlBusy(c.busy);
        page.watch().flush();
        // The row's own switches; a busy row disables them all besides.
        EXPECT_EQ(page.portField().isEnabledTo(&page.endpointRow()), c.fields);
        EXPECT_EQ(page.allowLANToggle().isEnabledTo(&page.endpointRow()), c.fields);
        // Read without isEnabledTo(): in the busy case this field is expected on while the
        // endpoint row is off, so it must not depend on that row.
        EXPECT_EQ(page.tokenField().isEnabled(), c.fields);
        EXPECT_EQ(page.endpointRow().isEnabled(), c.row);
        EXPECT_EQ(page.controlSwitch().isEnabled(), !c.busy);
        EXPECT_EQ(page.controlSwitch().text().toStdString(), c.title);
        EXPECT_TRUE(page.copyTokenButton().isEnabled());
    }
    page.copyTokenButton().click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), owner->controlToken());

    // The last case left the server running, which locks the port field, so it is stopped before
    // the typing.
    owner->setControlRunning(false);
    page.watch().flush();
    page.portField().clear();
    QTest::keyClicks(&page.portField(), "0");
    page.controlSwitch().click();
    page.watch().flush();
    EXPECT_EQ(page.settingsStatus().text().toStdString(), "Porta inválida.");
}

}  // namespace
