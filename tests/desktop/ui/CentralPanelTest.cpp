#include "WidgetTesting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "style/Palette.h"
#include "ui/CentralPanel.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

CentralConfiguration sample(std::optional<std::string> name = "Estúdio") {
    CentralConfiguration configuration = CentralConfiguration::empty();
    configuration.name = std::move(name);
    configuration.groupNames = std::vector<std::string>{"Palco", "Luz"};
    configuration.channelSets = std::vector<ChannelSet>{{"Estúdio", {"Palco", "Luz"}}};
    Account ana = Account::named("ana");
    ana.groups["Palco"] = Membership{true, true};
    ana.groups["Luz"] = Membership{.listen = false, .talk = true};
    Account bia = Account::named("bia");
    bia.groups["Externa"] = Membership{.listen = true, .talk = false};  // a channel only named in a membership
    configuration.accounts = {ana, bia};
    return configuration;
}

QColor letterColour(QWidget* row, const char* letter, int column) {
    const auto letters = row->findChildren<QLabel*>(letter);
    return letters.at(column)->palette().color(QPalette::WindowText);
}

class CentralPanelTest : public ViewTest {
protected:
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
    const Case cases[] = {
        {false, false, false, {true, true, false, false}, "Iniciar central"},
        {true, false, false, {true, true, true, true}, "Iniciar central"},
        {true, true, false, {false, false, true, true}, "Parar central"},
        {true, false, true, {false, false, false, false}, "Iniciar central"},
        {true, true, true, {false, false, false, false}, "Parar central"},
    };
    for (const auto& c : cases) {
        shared->setConfiguration(c.configured ? std::optional(sample()) : std::nullopt);
        shared->setCentralRunning(c.running);
        shared->setCentralBusy(c.busy);
        settle();
        const std::string name = std::to_string(c.configured) + std::to_string(c.running) + std::to_string(c.busy);
        EXPECT_EQ(CentralPanel::commands(c.configured, c.running, c.busy), c.enabled) << name;
        EXPECT_EQ(panel.newButton().isEnabled(), c.enabled.create) << name;
        EXPECT_EQ(panel.loadButton().isEnabled(), c.enabled.load) << name;
        EXPECT_EQ(panel.editButton().isEnabled(), c.enabled.edit) << name;
        EXPECT_EQ(panel.toggleButton().isEnabled(), c.enabled.toggle) << name;
        EXPECT_EQ(panel.toggleButton().text().toStdString(), c.toggle) << name;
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
    nameless.channelSets.reset();
    EXPECT_EQ(CentralPanel::summary(nameless), "2 usuários · 3 canais · 0 grupos · Porta 49640");
    shared->setConfiguration(nameless);
    settle();
    EXPECT_EQ(panel.title().text().toStdString(), "Central");

    // Columns follow allGroups: Externa, Luz, Palco.
    const auto rows = panel.rightsRows();
    ASSERT_EQ(rows.size(), 2u);
    const QColor grey = colors::gray();
    EXPECT_EQ(letterColour(rows[0], "talkLetter", 0), grey);                  // ana, Externa
    EXPECT_EQ(letterColour(rows[0], "listenLetter", 0), grey);
    EXPECT_EQ(letterColour(rows[0], "talkLetter", 1), colors::talkColor());   // ana, Luz: talk only
    EXPECT_EQ(letterColour(rows[0], "listenLetter", 1), grey);
    EXPECT_EQ(letterColour(rows[0], "talkLetter", 2), colors::talkColor());   // ana, Palco
    EXPECT_EQ(letterColour(rows[1], "talkLetter", 0), grey);                  // bia, Externa: listen only
    EXPECT_EQ(letterColour(rows[1], "listenLetter", 0), colors::listenColor());

    // A redraw that changes no right keeps the rows.
    shared->setCentralStatus("Central iniciada.");
    settle();
    EXPECT_EQ(panel.rightsRows(), rows);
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

    shared->setRemoteInvitations(false);
    shared->setInvitationHost("");
    settle();
    QTest::keyClicks(&panel.hostField(), "10.0.0.9");
    EXPECT_EQ(shared->invitationHost(), "10.0.0.9");
    panel.portField().clear();
    QTest::keyClicks(&panel.portField(), "50000");
    EXPECT_EQ(shared->invitationPort(), "50000");
}

TEST_F(CentralPanelTest, TheEditorOpensOnAFreshOrTheCurrentConfiguration) {
    QTest::mouseClick(&panel.newButton(), Qt::LeftButton);
    EXPECT_TRUE(shared->editing());
    EXPECT_TRUE(shared->editorDraft().accounts.empty());
    shared->setEditing(false);

    shared->setConfiguration(sample());
    settle();
    QTest::mouseClick(&panel.editButton(), Qt::LeftButton);
    EXPECT_TRUE(shared->editing());
    EXPECT_EQ(shared->editorDraft().accounts.size(), 2u);
    EXPECT_EQ(shared->editorDraft().name, std::optional<std::string>("Estúdio"));

    // A client has no editor.
    auto client = model(AppRole::client);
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
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]->text().toStdString(), "Central iniciada na porta 49640.");
    EXPECT_EQ(lines[1]->text().toStdString(), "ana entrou.");
}

}  // namespace
