// The audio bridges from the model, on a central the model runs and the virtual audio device of the
// test services. The routes play a channel nobody talks on into the last output of the 16-channel
// device: silence, which changes nothing other tests listen to there.
#include "desktop/app/ModelFixture.h"

#include <QCoreApplication>

#include <mutex>
#include <thread>

#include "audio/AudioHardware.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

const std::string device = "Pro_Tools_Audio_Bridge_16_UID";

// The id and the other fields keep what HardwareRoute gives them. Outputs are counted from 1 here,
// so 16 is the last of the device.
HardwareRoute silentRoute(const std::string& target) {
    HardwareRoute route;
    route.kind = "group";
    route.target = target;
    route.deviceUID = device;
    route.output = 16;
    return route;
}

// Runs the real bridges but slips in between the model and their start, keeping the failure action
// the model passes. A test can then report a failure for a chosen run without breaking the device.
class ModelBridgesTest : public ModelTest {
protected:
    std::unique_ptr<VeltranoModel> m = model(AppRole::server);
    CentralConfiguration setup = configuration();

    // The failure action of every start, in order.
    std::mutex lock;
    // The index is the run, counted from 0: the first start's action is 0, the next one's 1.
    std::vector<AudioBridges::OnFailure> failureActions;

    void SetUp() override {
        m->startBridges = [this](AudioBridges& bridges, const VeltranoModel::HardwareRoutes& routes, Central& central,
                                 AudioBridges::OnFailure onFailure) {
            {
                // Recorded before the start is tried, so a start that throws takes an index too.
                std::lock_guard guard(lock);
                failureActions.push_back(onFailure);
            }
            // Called after the lock is released, so a slow start does not hold up fail().
            bridges.start(routes, central, onFailure);
        };
        m->setConfiguration(setup);
    }

    void TearDown() override {
        // Toggling a stopped central would start it, hence the check. The stop ends later, so it
        // is waited for before the model goes.
        if (m->centralRunning()) {
            m->toggleCentral();
            settle([&] { return !m->centralBusy(); });
        }
    }

    bool startCentral() {
        m->toggleCentral();
        // A start that failed ends the busy state as well, so the central must also be found
        // running.
        return settle([&] { return !m->centralBusy(); }) && m->centralRunning();
    }

    // True says only that the toggle came to its end, not that the bridges run: a start refused
    // for want of routes also gives true.
    bool toggled() {
        m->toggleBridges();
        return settle([&] { return !m->bridgeBusy(); });
    }

    // Speaks for the given run, even one that is long over; at() throws for a run that never
    // began. The action has returned when this does, but the model may take it up only later on
    // its own thread, so callers wait for the effect.
    void fail(std::size_t run, const std::string& message) {
        AudioBridges::OnFailure action;
        {
            std::lock_guard guard(lock);
            action = failureActions.at(run);
        }
        std::thread([&] { action(message); }).join();  // as a route's audio would, off the main thread
    }

    static bool deviceReady() { return AudioHardware::find(AudioHardware::devices(), device) != nullptr; }
};

TEST_F(ModelBridgesTest, NothingWithoutARunningCentral) {
    m->setHardwareRoutes({silentRoute("Palco")});
    m->toggleBridges();
    EXPECT_FALSE(m->bridgeBusy());
    // Asks for the key itself, since a read with a default could not tell a missing wish from a
    // stored false.
    EXPECT_FALSE(stored().contains(Settings::bridgeWanted));
    EXPECT_EQ(m->hardwareStatus(), "Configure as rotas e ative a ponte na central.");
}

TEST_F(ModelBridgesTest, AStartWithoutRoutesFailsAndKeepsTheWish) {
    ASSERT_TRUE(startCentral()) << m->centralStatus();
    ASSERT_TRUE(toggled());
    EXPECT_FALSE(m->bridgeRunning());
    EXPECT_EQ(m->hardwareStatus(), "Configure entre 1 e 16 rotas.");
    // The default is the opposite of what is expected, so a wish that was never stored fails the
    // check. The reads that expect false pass true for the same reason.
    EXPECT_TRUE(stored().boolean(Settings::bridgeWanted, false));
    EXPECT_NE(logText().find("Falha na ponte: unavailable(\"Configure entre 1 e 16 rotas.\")"), std::string::npos);
}

TEST_F(ModelBridgesTest, StartAndStopOnTheVirtualDevice) {
    ASSERT_TRUE(deviceReady()) << "the virtual audio device is missing: start it with scripts/services.sh";
    ASSERT_TRUE(startCentral()) << m->centralStatus();
    const VeltranoModel::HardwareRoutes routes = {silentRoute("Palco")};
    m->setHardwareRoutes(routes);

    ASSERT_TRUE(toggled());
    ASSERT_TRUE(m->bridgeRunning()) << m->hardwareStatus();
    EXPECT_EQ(m->hardwareStatus(), "Ponte ativa. Entradas configuradas estão abertas.");
    EXPECT_EQ(stored().json(Settings::hardware), nlohmann::json(routes));  // stored after a start
    EXPECT_TRUE(stored().boolean(Settings::bridgeWanted, false));

    ASSERT_TRUE(toggled());
    EXPECT_FALSE(m->bridgeRunning());
    EXPECT_EQ(m->hardwareStatus(), "Ponte encerrada.");
    EXPECT_FALSE(stored().boolean(Settings::bridgeWanted, true));

    // Stopping the central takes the bridges with it; its next start brings them back only when
    // they were wished for (the central starts on open by default).
    ASSERT_TRUE(toggled());
    ASSERT_TRUE(m->bridgeRunning());
    m->toggleCentral();
    ASSERT_TRUE(settle([&] { return !m->centralBusy(); }));
    EXPECT_FALSE(m->bridgeRunning());
    // Stopping the central by hand clears the wish, while a failure of the bridges keeps it.
    EXPECT_FALSE(stored().boolean(Settings::bridgeWanted, true));
}

TEST_F(ModelBridgesTest, AFailureStopsThemAndAnOldOneChangesNothing) {
    ASSERT_TRUE(deviceReady()) << "the virtual audio device is missing: start it with scripts/services.sh";
    ASSERT_TRUE(startCentral()) << m->centralStatus();
    m->setHardwareRoutes({silentRoute("Palco")});
    ASSERT_TRUE(toggled());
    ASSERT_TRUE(m->bridgeRunning()) << m->hardwareStatus();

    // Run 0 is the start just made, so its failure counts.
    fail(0, "Dispositivo de áudio removido.");
    ASSERT_TRUE(settle([&] { return !m->bridgeRunning(); }));
    EXPECT_EQ(m->hardwareStatus(), "Dispositivo de áudio removido.");
    EXPECT_FALSE(m->bridgeBusy());
    EXPECT_TRUE(stored().boolean(Settings::bridgeWanted, false));  // they come back at the next start
    EXPECT_TRUE(settle([&] { return logText().find("Ponte interrompida: Dispositivo de áudio removido.") != std::string::npos; }));

    // A late failure of the first run must not stop the second.
    ASSERT_TRUE(toggled());
    ASSERT_TRUE(m->bridgeRunning()) << m->hardwareStatus();
    // The second start recorded action 1, so action 0 now belongs to a run that is over.
    fail(0, "de antes");
    // An ignored failure leaves nothing to wait for. The loop runs for half a second, so that one
    // wrongly obeyed would have time to stop the bridges.
    runUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_TRUE(m->bridgeRunning());
    EXPECT_EQ(m->hardwareStatus(), "Ponte ativa. Entradas configuradas estão abertas.");

    // The same call for the current run does stop them, which shows that the old one was turned
    // down for its run and not lost on the way.
    fail(1, "de agora");
    ASSERT_TRUE(settle([&] { return !m->bridgeRunning(); }));
    EXPECT_EQ(m->hardwareStatus(), "de agora");
}

TEST_F(ModelBridgesTest, RemovingARoute) {
    const VeltranoModel::HardwareRoutes routes = {silentRoute("Palco"), silentRoute("Luz"), silentRoute("Som")};
    m->setHardwareRoutes(routes);
    // Saved now, so that the last check can tell the stored three routes from the two left in the
    // model.
    m->saveHardware();

    // The flags are set by hand, so neither a central nor the device is needed. Busy and running
    // must each refuse the removal on their own.
    m->setBridgeBusy(true);
    m->removeHardwareRoute(routes[1].id);
    m->setBridgeBusy(false);
    m->setBridgeRunning(true);
    m->removeHardwareRoute(routes[1].id);
    m->setBridgeRunning(false);
    // A removal happens later, from the event loop, so the loop must run before the list proves
    // anything. Both flags are down again by then: the refusal has to be decided at the call.
    runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(m->hardwareRoutes(), routes);

    m->removeHardwareRoute(routes[1].id);
    EXPECT_EQ(m->hardwareRoutes(), routes);  // not under the caller's own click
    // silentRoute() sets no id, yet exactly one route goes, so every route needs an id of its own
    // from the moment it is made.
    ASSERT_TRUE(settle([&] { return m->hardwareRoutes().size() == 2; }));
    EXPECT_EQ(m->hardwareRoutes(), (VeltranoModel::HardwareRoutes{routes[0], routes[2]}));
    // Not stored until saved: a new model reads all three.
    EXPECT_EQ(model(AppRole::server)->hardwareRoutes(), routes);
}

TEST_F(ModelBridgesTest, TargetChoices) {
    using Choices = std::vector<VeltranoModel::BridgeChoice>;
    // A model without a configuration has no accounts to draw choices from.
    const auto none = model(AppRole::server);
    EXPECT_EQ(none->bridgeChoices("group"), Choices{});

    auto named = setup;
    named.accounts[1].displayName = "Beatriz";
    named.accounts.push_back(account("caio", {{"Cabine", both}}));
    m->setConfiguration(named);
    // Sorted by name and not by account: caio was added last, yet his Cabine comes before Palco.
    EXPECT_EQ(m->bridgeChoices("group"), (Choices{{"Cabine", "Cabine"}, {"Palco", "Palco"}}));
    // Each pair is the value a route targets and the text shown. Only bia was given another
    // display name, so only her text carries both names.
    EXPECT_EQ(m->bridgeChoices("user"),
              (Choices{{"ana", "ana"}, {"bia", "Beatriz \u00B7 bia"}, {"caio", "caio"}}));
}

TEST_F(ModelBridgesTest, StoredRoutesAreReadBack) {
    Settings settings = stored();
    settings.setJson(Settings::hardware, nlohmann::json(VeltranoModel::HardwareRoutes{silentRoute("Palco")}));
    // Written out first, because the new model reads the stored settings and not this object.
    ASSERT_EQ(settings.sync(), std::nullopt);
    EXPECT_EQ(model(AppRole::server)->hardwareRoutes().size(), 1u);
    // Valid JSON that is no route: the id is a number and the rest is absent. The model must come
    // up with an empty list instead of throwing.
    settings.setText(Settings::hardware, "[{\"id\": 1}]");
    ASSERT_EQ(settings.sync(), std::nullopt);
    EXPECT_TRUE(model(AppRole::server)->hardwareRoutes().empty());
}

}  // namespace
