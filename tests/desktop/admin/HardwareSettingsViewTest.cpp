/*
 * Checks the hardware page in two layers. The lists a route can choose from come from static
 * functions of RoutePanel, so they are tested on a model or a device list alone, with no page and
 * no flush. The page tests then set the bridge's state or act on a panel, flush the watch and
 * compare buttons, panels and routes. Routes live in the model while they are edited; the save
 * button is what writes them to the settings.
 */
#include "desktop/ui/WidgetTesting.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "admin/HardwareSettingsView.h"
#include "app/ModelWatch.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

std::vector<std::string> labels(const admin::Options& options) {
    std::vector<std::string> shown;
    for (const auto& [label, value] : options) shown.push_back(label.toStdString());
    return shown;
}

// The channels are listed out of order and one account has a display name, so the cases can show
// the sorting and both user labels: "ana" alone and "Câmera 1 · cam1".
CentralConfiguration hardwareStudio() {
    CentralConfiguration configuration = CentralConfiguration::empty();
    configuration.groupNames = std::vector<std::string>{"Direção", "Câmeras"};
    Account camera = Account::named("cam1");
    camera.displayName = "Câmera 1";
    configuration.accounts = {Account::named("ana"), camera};
    return configuration;
}

HardwareRoute route(std::string kind, std::string target) {
    HardwareRoute made;
    made.kind = std::move(kind);
    made.target = std::move(target);
    return made;
}

class HardwareSettingsViewTest : public ViewTest {
protected:
    std::unique_ptr<VeltranoModel> owner = model(AppRole::server);
};

TEST_F(HardwareSettingsViewTest, TargetOptionsPerKindChoicesAndStoredTarget) {
    struct Case {
        std::string kind;
        std::string target;
        // False means the model has no configuration at all: the list shrinks to the placeholder,
        // plus a stored target that can no longer be found.
        bool configured;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"group", "", true, {"Escolha o canal", "Câmeras", "Direção"}},
        {"group", "Câmeras", true, {"Escolha o canal", "Câmeras", "Direção"}},
        {"group", "Palco", true, {"Escolha o canal", "Câmeras", "Direção", "Palco (não encontrado)"}},
        {"user", "", true, {"Escolha o usuário", "ana", "Câmera 1 · cam1"}},
        {"user", "cam1", true, {"Escolha o usuário", "ana", "Câmera 1 · cam1"}},
        // A kind the page does not know is offered the users.
        {"mesa", "", true, {"Escolha o usuário", "ana", "Câmera 1 · cam1"}},
        {"group", "Palco", false, {"Escolha o canal", "Palco (não encontrado)"}},
        {"user", "", false, {"Escolha o usuário"}},
    };
    for (const auto& c : cases) {
        owner->setConfiguration(c.configured ? std::optional(hardwareStudio()) : std::nullopt);
        EXPECT_EQ(labels(RoutePanel::targetOptions(*owner, c.kind, c.target)), c.options) << c.kind << " " << c.target;
    }
}

TEST_F(HardwareSettingsViewTest, DevicesAndTheirChannels) {
    const std::vector<AudioHardwareDevice> devices = {{1, "mesa_uid", "Mesa", 2, 8, "", ""}, {2, "fone_uid", "Fone", 0, 2, "", ""}};
    EXPECT_EQ(labels(RoutePanel::deviceOptions(devices)),
              (std::vector<std::string>{"Selecione", "Mesa · 2 IN / 8 OUT", "Fone · 0 IN / 2 OUT"}));
    EXPECT_EQ(labels(RoutePanel::channelOptions(devices, "mesa_uid", true)), (std::vector<std::string>{"Desligada", "IN 1", "IN 2"}));
    // Eight outputs plus "Desligada" make nine entries.
    EXPECT_EQ(RoutePanel::channelOptions(devices, "mesa_uid", false).size(), 9u);
    EXPECT_EQ(labels(RoutePanel::channelOptions(devices, "fone_uid", true)), (std::vector<std::string>{"Desligada"}));
    // A device that is gone leaves "Desligada" as the one choice instead of failing.
    EXPECT_EQ(labels(RoutePanel::channelOptions(devices, "gone_uid", false)), (std::vector<std::string>{"Desligada"}));
}

TEST_F(HardwareSettingsViewTest, ButtonsFollowTheBridgesState) {
    struct Case {
        const char* state;
        bool centralRunning;
        bool busy;
        bool running;
        bool routes;
        // Read only when the case has a route, since an empty list has no panel to look at.
        bool panels;
        // Differs from editList in the busy case alone: the devices can still be refreshed while
        // the bridge is busy, but not while it runs.
        bool refreshDevices;
        bool editList;
        // The switch needs a running central, a route and a bridge that is not busy; the busy case
        // and the last two each take away one of these.
        bool bridgeSwitch;
        const char* title;
    };
    const Case cases[] = {
        {"idle", true, false, false, true, true, true, true, true, "Ativar ponte"},
        {"busy", true, true, false, true, false, true, false, false, "Ativar ponte"},
        {"running", true, false, true, true, false, false, false, true, "Parar ponte"},
        {"central stopped", false, false, false, true, true, true, true, false, "Ativar ponte"},
        {"empty list", true, false, false, false, true, true, true, false, "Ativar ponte"},
    };
    owner->setConfiguration(hardwareStudio());
    HardwareSettingsView page(*owner);
    for (const auto& c : cases) {
        owner->setHardwareRoutes(c.routes ? std::vector<HardwareRoute>{route("group", "Câmeras")} : std::vector<HardwareRoute>{});
        owner->setCentralRunning(c.centralRunning);
        owner->setBridgeBusy(c.busy);
        owner->setBridgeRunning(c.running);
        page.watch().flush();
        if (c.routes) {
            ASSERT_EQ(page.panels().size(), 1u);
            EXPECT_EQ(page.panels()[0]->isEnabled(), c.panels) << c.state;
        }
        EXPECT_EQ(page.refreshDevicesButton().isEnabled(), c.refreshDevices) << c.state;
        EXPECT_EQ(page.addButton().isEnabled(), c.editList) << c.state;
        EXPECT_EQ(page.saveButton().isEnabled(), c.editList) << c.state;
        EXPECT_EQ(page.bridgeSwitch().isEnabled(), c.bridgeSwitch) << c.state;
        EXPECT_EQ(page.bridgeSwitch().text().toStdString(), c.title) << c.state;
    }
}

TEST_F(HardwareSettingsViewTest, EditingARouteInPlace) {
    owner->setConfiguration(hardwareStudio());
    HardwareSettingsView page(*owner);
    page.addButton().click();
    page.watch().flush();
    ASSERT_EQ(owner->hardwareRoutes().size(), 1u);
    EXPECT_EQ(owner->hardwareRoutes()[0].kind, "group");
    EXPECT_FALSE(owner->settings().json(Settings::hardware)) << "adding stores nothing";
    // This reference is used through all the edits below, so the page must keep the panel and
    // update it in place when its route changes; a rebuilt panel would leave it dangling.
    RoutePanel& panel = *page.panels()[0];
    EXPECT_EQ(panel.targetPicker().currentText().toStdString(), "Escolha o canal");

    Q_EMIT panel.targetPicker().activated(1);  // the configuration's channels, sorted
    page.watch().flush();
    EXPECT_EQ(owner->hardwareRoutes()[0].target, "Câmeras");
    // Another kind empties the target; the same kind keeps it.
    Q_EMIT panel.kindPicker().activated(0);
    page.watch().flush();
    EXPECT_EQ(owner->hardwareRoutes()[0].target, "Câmeras");
    Q_EMIT panel.kindPicker().activated(1);
    page.watch().flush();
    EXPECT_EQ(owner->hardwareRoutes()[0].kind, "user");
    EXPECT_EQ(owner->hardwareRoutes()[0].target, "");
    EXPECT_EQ(panel.targetPicker().currentText().toStdString(), "Escolha o usuário");
    // The third kind takes its target as free text: the picker gives way to the field, and the
    // typed text reaches the model without a flush.
    Q_EMIT panel.kindPicker().activated(2);
    page.watch().flush();
    EXPECT_TRUE(panel.targetPicker().isHidden());
    EXPECT_FALSE(panel.feedField().isHidden());
    QTest::keyClicks(&panel.feedField(), "PGM");
    EXPECT_EQ(owner->hardwareRoutes()[0].target, "PGM");

    page.saveButton().click();
    EXPECT_TRUE(owner->settings().json(Settings::hardware));
    // The panel holds the button whose click is still being handled, so the route goes later, when
    // the event loop runs. After settle() the panel reference must not be used.
    panel.removeButton().click();
    EXPECT_EQ(owner->hardwareRoutes().size(), 1u) << "removed on the next turn of the event loop";
    settle();
    page.watch().flush();
    EXPECT_TRUE(owner->hardwareRoutes().empty());
    EXPECT_TRUE(page.panels().empty());
}

}  // namespace
