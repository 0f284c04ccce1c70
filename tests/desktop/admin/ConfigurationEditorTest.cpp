#include "desktop/ui/WidgetTesting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "admin/ConfigurationEditor.h"

namespace veltrano {
namespace {

using veltrano::testing::ViewTest;

CentralConfiguration sample() {
    CentralConfiguration configuration = CentralConfiguration::empty();
    configuration.name = "Estúdio";
    configuration.groupNames = std::vector<std::string>{"Palco"};
    configuration.accounts = {Account::named("ana"), Account::named("bia")};
    return configuration;
}

class ConfigurationEditorTest : public ViewTest {
protected:
    std::vector<CentralConfiguration> saved;
    ConfigurationEditor::OnSave recorder() {
        return [this](const CentralConfiguration& configuration) { saved.push_back(configuration); };
    }
    template <typename T>
    static T& child(QWidget& parent, const QString& name) {
        T* found = parent.findChild<T*>(name);
        if (!found) throw std::runtime_error("no widget " + name.toStdString());
        return *found;
    }
};

TEST_F(ConfigurationEditorTest, WithoutAccountsNothingIsSelectedAndNothingCanBeSaved) {
    ConfigurationEditor editor(CentralConfiguration::empty(), recorder());
    EXPECT_EQ(editor.selectedUser(), "");
    EXPECT_FALSE(editor.saveButton().isEnabled());
    EXPECT_EQ(editor.originPicker().count(), 1);
    EXPECT_EQ(editor.originPicker().itemText(0), "Selecione");
    EXPECT_EQ(editor.findChild<QCheckBox*>("receiveDirect"), nullptr);
}

TEST_F(ConfigurationEditorTest, TheNameIsSavedTrimmedAndABlankNameCannotBeSaved) {
    ConfigurationEditor editor(sample(), recorder());
    EXPECT_EQ(editor.selectedUser(), "ana");
    QTest::keyClicks(&editor.nameField(), "x");
    editor.nameField().clear();
    QTest::keyClicks(&editor.nameField(), "   ");
    EXPECT_FALSE(editor.saveButton().isEnabled());
    editor.nameField().clear();
    QTest::keyClicks(&editor.nameField(), "  Estudio B  ");
    ASSERT_TRUE(editor.saveButton().isEnabled());
    editor.saveButton().click();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.back().name, std::optional<std::string>("Estudio B"));
    EXPECT_EQ(editor.nameField().text(), "Estudio B");
}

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
    editor.userNameField().setText("  Caio ");
    editor.addUser();
    EXPECT_EQ(editor.errorLine().text(), "");
    EXPECT_EQ(editor.selectedUser(), "Caio");
}

TEST_F(ConfigurationEditorTest, CancelDropsTheEditsWithoutSaving) {
    ConfigurationEditor editor(sample(), recorder());
    int dismissed = 0;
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
    editor.setSection(3);
    veltrano::testing::settle();
    auto& bia = child<QCheckBox>(editor, "target:bia");
    EXPECT_EQ(editor.findChild<QCheckBox*>("target:ana"), nullptr);  // never its own target
    bia.click();
    EXPECT_EQ(editor.draft().accounts[0].directTargets, (std::vector<std::string>{"bia"}));

    editor.setSection(2);
    veltrano::testing::settle();
    child<QPushButton>(editor, "removeUser:bia").click();
    veltrano::testing::settle();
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
    child<QPushButton>(editor, "talk:ana:Palco").click();
    veltrano::testing::settle();
    EXPECT_EQ(editor.draft().accounts[0].groups.at("Palco"), (Membership{false, true}));
    child<QCheckBox>(editor, "ADM:ana").click();
    veltrano::testing::settle();
    EXPECT_EQ(editor.draft().accounts[0].admin, std::optional<bool>(true));
    EXPECT_FALSE(child<QPushButton>(editor, "talk:ana:Palco").isEnabled());
    child<QCheckBox>(editor, "ADM:ana").click();
    veltrano::testing::settle();
    EXPECT_FALSE(editor.draft().accounts[0].admin.has_value());

    auto& shown = child<QLineEdit>(editor, "displayName:bia");
    QTest::keyClicks(&shown, QString(40, QChar('a')));
    EXPECT_EQ(editor.draft().accounts[1].displayName, std::optional<std::string>(std::string(32, 'a')));
    EXPECT_EQ(shown.text().size(), 32);
}

}  // namespace
}  // namespace veltrano
