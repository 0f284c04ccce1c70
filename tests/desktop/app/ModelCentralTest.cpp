#include "desktop/app/ModelFixture.h"
#include "desktop/app/PrivateBus.h"
#include "relay/RelayAddress.h"

#include <QCoreApplication>
#include <QTcpServer>

#include <future>
#include <mutex>
#include <thread>

using namespace veltrano;
using namespace veltrano::testing;

namespace {

// Calls of the services that follow the central, in the order they came, from any thread.
class Calls {
public:
    void add(const std::string& call) {
        std::lock_guard guard(lock);
        made.push_back(call);
    }
    std::vector<std::string> all() {
        std::lock_guard guard(lock);
        return made;
    }
    void clear() {
        std::lock_guard guard(lock);
        made.clear();
    }

private:
    std::mutex lock;
    std::vector<std::string> made;
};

// What the tally's restart and stop show when no mixer is configured.
const std::string tallyOff = std::string("tally: ") + VeltranoModel::tallyOffText;

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

class ModelCentralTest : public ModelTest {
protected:
    Calls calls;

    // Every follower of the central reports here; the inhibitor's state is noted with the relay's
    // stop, which comes after it.
    void watch(VeltranoModel& m) {
        // With no mixer configured, the tally's restart and stop both show that tally is off.
        QObject::connect(&m, &VeltranoModel::tallyStatusChanged, &m, [this, &m] { calls.add("tally: " + m.tallyStatus()); });
        // Bridges that start without touching a device.
        m.startBridges = [](AudioBridges&, const VeltranoModel::HardwareRoutes&, Central&, AudioBridges::OnFailure) {};
        // The relay's key from a keychain account no one else uses; its status line tells what it did.
        m.useRelayCredentialAccount("veltrano-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
        QObject::connect(&m, &VeltranoModel::internetStatusChanged, &m,
                         [this, &m] { calls.add("relay: " + m.internetStatus()); });
    }

    // Keeps the callbacks each central was made with, so a test can speak for the central.
    struct Made {
        Central::Log log;
        Central::OnFailure onFailure;
    };
    std::vector<Made> made;
    void capture(VeltranoModel& m) {
        m.makeCentral = [this](Central::Log log, Central::OnFailure onFailure, Central::Log detail) {
            made.push_back({log, onFailure});
            return std::make_shared<Central>(std::move(log), std::move(onFailure), std::move(detail));
        };
    }

    // Lets queued calls run when there is nothing to wait for.
    static void pump() { runUntil([] { return false; }, std::chrono::milliseconds(300)); }

    static bool started(VeltranoModel& m) {
        return settle([&] { return !m.centralBusy(); }) && m.centralRunning();
    }
};

TEST_F(ModelCentralTest, ClientRoleAndMissingConfigurationChangeNothing) {
    const auto client = model(AppRole::client);
    client->setConfiguration(configuration());
    int busyChanges = 0;
    QObject::connect(client.get(), &VeltranoModel::centralBusyChanged, [&] { ++busyChanges; });
    client->toggleCentral();
    EXPECT_EQ(busyChanges, 0);
    EXPECT_FALSE(client->centralRunning());

    const auto server = model(AppRole::server);
    server->toggleCentral();
    EXPECT_FALSE(server->centralBusy());
    EXPECT_FALSE(server->centralRunning());
    EXPECT_EQ(server->centralStatus(), "Crie sua central e defina os nomes dos usuários e grupos.");
    EXPECT_FALSE(std::filesystem::exists(VeltranoModel::rememberedCentralPath()));
}

TEST_F(ModelCentralTest, StartStopAndRestartWithAClient) {
    const auto m = model(AppRole::server);
    watch(*m);
    const auto setup = configuration();
    m->setConfiguration(setup);
    m->settings().setBoolean(Settings::bridgeWanted, true);

    m->toggleCentral();
    m->toggleCentral();  // a second quick call finds the start under way
    EXPECT_TRUE(m->centralBusy());
    ASSERT_TRUE(started(*m)) << m->centralStatus();
    EXPECT_TRUE(m->serverReconnect().wanted());
    // The central starts on open by default, so the wished-for bridges come back.
    EXPECT_EQ(calls.all(), std::vector<std::string>{tallyOff});
    EXPECT_TRUE(settle([&] { return m->bridgeRunning() && !m->bridgeBusy(); }));
    EXPECT_TRUE(m->awakeActivity().active());

    // The status line is the central's latest log line, and it reached the diagnostic log.
    ASSERT_TRUE(settle([&] { return !m->events().empty() && m->centralStatus() == m->events().back(); }));
    const std::string ready = "Central pronta na porta " + std::to_string(setup.port) + ".";
    EXPECT_NE(std::find(m->events().begin(), m->events().end(), ready), m->events().end());
    EXPECT_NE(logText().find(ready), std::string::npos);

    // What it started is what the next launch starts, readable by the owner only.
    const auto remembered = VeltranoModel::rememberedCentralPath();
    EXPECT_EQ(nlohmann::json(loadConfiguration(remembered)), nlohmann::json(setup));
    EXPECT_EQ(modeOf(remembered), 0600u);
    EXPECT_EQ(modeOf(remembered.parent_path()), 0700u);

    auto ana = joinCentral(setup.port, setup.accounts[0]);
    ASSERT_TRUE(ana);

    calls.clear();
    m->toggleCentral();
    // The stop's first steps happen at once; the central runs until its own stop has returned.
    EXPECT_TRUE(m->centralRunning());
    EXPECT_TRUE(m->centralBusy());
    EXPECT_FALSE(m->serverReconnect().wanted());
    EXPECT_FALSE(m->settings().boolean(Settings::bridgeWanted, true));
    EXPECT_FALSE(m->awakeActivity().active());
    ASSERT_TRUE(settle([&] { return !m->centralBusy(); }));
    EXPECT_FALSE(m->centralRunning());
    EXPECT_FALSE(m->bridgeRunning());
    EXPECT_EQ(calls.all(), (std::vector<std::string>{tallyOff, "relay: Acesso pela internet desativado."}));
    EXPECT_FALSE(m->settings().boolean(Settings::relayWanted, true));
    EXPECT_TRUE(settle([&] {
        return std::find(m->events().begin(), m->events().end(), "Central encerrada.") != m->events().end();
    }));
    EXPECT_TRUE(next(*ana).failure);  // the session ended with the central

    calls.clear();
    m->toggleCentral();
    ASSERT_TRUE(started(*m)) << m->centralStatus();
    EXPECT_EQ(calls.all(), std::vector<std::string>{tallyOff});
    pump();
    EXPECT_FALSE(m->bridgeRunning());  // the stop cleared the bridges' wish
    EXPECT_TRUE(joinCentral(setup.port, setup.accounts[1]));
    m->toggleCentral();
    ASSERT_TRUE(settle([&] { return !m->centralBusy(); }));
}

TEST_F(ModelCentralTest, WhatComesBackAfterAStart) {
    struct Case {
        bool autoConnect, startOnOpen, bridgeWanted, relayWanted;
        std::vector<std::string> expected;
        bool bridges;
    };
    // The relay comes back by loading its key, once the keychain answers, and trying to start: with
    // no address set, the start is refused with the address rules' own text.
    const std::string keyAsked = std::string("relay: ") + VeltranoModel::relayKeyWaitingText;
    const std::string keyLoaded = "relay: Nenhuma chave salva neste computador.";
    std::string relayRefused = "relay: ";
    try {
        relayURL("");
    } catch (const std::exception& refusal) {
        relayRefused += refusal.what();
    }
    const std::vector<Case> cases = {
        {false, false, true, true, {tallyOff}, false},
        {false, true, true, true, {tallyOff, keyAsked, keyLoaded, relayRefused}, true},
        {true, false, true, false, {tallyOff}, true},
        {true, true, false, true, {tallyOff, keyAsked, keyLoaded, relayRefused}, false},
        {true, true, false, false, {tallyOff}, false},
    };
    for (const Case& c : cases) {
        const auto m = model(AppRole::combined);
        watch(*m);
        m->setAutoConnect(c.autoConnect);
        m->setStartCentralOnOpen(c.startOnOpen);
        m->settings().setBoolean(Settings::bridgeWanted, c.bridgeWanted);
        m->settings().setBoolean(Settings::relayWanted, c.relayWanted);
        m->setConfiguration(configuration());
        calls.clear();
        m->toggleCentral();
        ASSERT_TRUE(started(*m)) << m->centralStatus();
        ASSERT_TRUE(settle([&] { return !m->keychainBusy(); }));
        EXPECT_EQ(calls.all(), c.expected) << c.autoConnect << c.startOnOpen << c.bridgeWanted << c.relayWanted;
        settle([&] { return !m->bridgeBusy(); });
        EXPECT_EQ(m->bridgeRunning(), c.bridges) << c.autoConnect << c.startOnOpen << c.bridgeWanted << c.relayWanted;
        m->toggleCentral();
        ASSERT_TRUE(settle([&] { return !m->centralBusy(); }));
    }
}

TEST_F(ModelCentralTest, APortInUseIsReportedAndRetried) {
    const auto m = model(AppRole::server);
    m->setStartCentralOnOpen(true);  // the central's reconnect policy is on
    auto setup = configuration();
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::Any, setup.port));
    m->setConfiguration(setup);

    m->toggleCentral();
    ASSERT_TRUE(settle([&] { return !m->centralBusy(); }));
    EXPECT_FALSE(m->centralRunning());
    // In the operator's words; the system's own are in the diagnostic log.
    EXPECT_EQ(m->centralStatus(), "A porta já está em uso por outro programa.");
    // The central's own line names the same failure the status shows.
    EXPECT_TRUE(settle([&] {
        return std::find(m->events().begin(), m->events().end(), "Falha na central: " + m->centralStatus()) !=
               m->events().end();
    })) << m->centralStatus();
    EXPECT_EQ(m->serverReconnect().attempts(), 1);
    EXPECT_FALSE(m->awakeActivity().active());
}

TEST_F(ModelCentralTest, ARememberedFileThatCannotBeWrittenStartsNothing) {
    const auto m = model(AppRole::server);
    capture(*m);
    const auto setup = configuration();
    m->setConfiguration(setup);
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    const auto blocker = root / "not a folder";
    writeFileAtomically(blocker, "x");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(blocker.string()));
    m->toggleCentral();
    qputenv("XDG_DATA_HOME", data);
    EXPECT_FALSE(m->centralBusy());
    EXPECT_FALSE(m->centralRunning());
    EXPECT_TRUE(m->centralStatus().starts_with("Não foi possível gravar o arquivo: ")) << m->centralStatus();
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::Any, setup.port));  // nobody opened the port
}

TEST_F(ModelCentralTest, LogLinesKeepTheNewestHundred) {
    const auto m = model(AppRole::server);
    capture(*m);
    m->setConfiguration(configuration());
    m->toggleCentral();
    ASSERT_TRUE(started(*m));
    std::thread([&] {
        for (int i = 1; i <= 101; ++i) made.back().log("linha " + std::to_string(i));
    }).join();
    ASSERT_TRUE(settle([&] { return m->centralStatus() == "linha 101"; }));
    ASSERT_EQ(m->events().size(), 100u);
    EXPECT_EQ(m->events().front(), "linha 2");
    EXPECT_EQ(m->events().back(), "linha 101");
    m->toggleCentral();
    ASSERT_TRUE(settle([&] { return !m->centralBusy(); }));
}

TEST_F(ModelCentralTest, AFailureWhileRunningStopsTheFollowersAndAsksForARetry) {
    const auto m = model(AppRole::server);
    watch(*m);
    capture(*m);
    m->setStartCentralOnOpen(true);
    m->settings().setBoolean(Settings::bridgeWanted, true);
    m->setConfiguration(configuration());
    m->toggleCentral();
    ASSERT_TRUE(started(*m));
    m->settings().setBoolean(Settings::relayWanted, true);
    calls.clear();

    std::thread([&] { made.back().onFailure("porta perdida"); }).join();
    ASSERT_TRUE(settle([&] { return !m->centralRunning(); }));
    EXPECT_FALSE(m->centralBusy());
    EXPECT_EQ(m->centralStatus(), "Central interrompida: porta perdida");
    EXPECT_FALSE(m->awakeActivity().active());
    ASSERT_TRUE(settle([&] { return m->serverReconnect().attempts() == 1; }));
    EXPECT_EQ(calls.all(), (std::vector<std::string>{tallyOff, "relay: Acesso pela internet desativado."}));
    EXPECT_TRUE(m->settings().boolean(Settings::relayWanted, false));  // kept for the retry
    EXPECT_TRUE(m->settings().boolean(Settings::bridgeWanted, false));  // the wish survives a failure

    // Reported again, or after the central was started anew, the old failure changes nothing.
    m->serverReconnect().stop();
    m->toggleCentral();
    ASSERT_TRUE(started(*m));
    std::thread([&] { made.front().onFailure("de antes"); }).join();
    pump();
    EXPECT_TRUE(m->centralRunning());
    EXPECT_NE(m->centralStatus(), "Central interrompida: de antes");

    m->toggleCentral();
    ASSERT_TRUE(settle([&] { return !m->centralBusy(); }));
    std::thread([&] { made.back().onFailure("depois da parada"); }).join();
    pump();
    EXPECT_FALSE(m->centralBusy());
    EXPECT_NE(m->centralStatus(), "Central interrompida: depois da parada");
    EXPECT_EQ(m->serverReconnect().attempts(), 0);
}

// A failure reported while a manual stop runs belongs to that stop: the toggle stays refused until
// the central has really closed, so a second central never starts beside the first.
TEST_F(ModelCentralTest, AFailureDuringAStopLeavesTheStopInCharge) {
    const auto m = model(AppRole::server);
    watch(*m);
    capture(*m);
    m->setStartCentralOnOpen(true);
    const auto setup = configuration();
    m->setConfiguration(setup);
    m->toggleCentral();
    ASSERT_TRUE(started(*m));

    // Hold the worker, so the stop's own work waits behind this job.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    m->centralWork().post([released] { released.wait(); });
    m->toggleCentral();
    std::thread([&] { made.back().onFailure("porta perdida"); }).join();
    pump();
    EXPECT_TRUE(m->centralBusy());
    EXPECT_TRUE(m->centralRunning());
    EXPECT_NE(m->centralStatus(), "Central interrompida: porta perdida");
    m->toggleCentral();  // refused: the stop has not finished
    EXPECT_EQ(made.size(), 1u);

    release.set_value();
    ASSERT_TRUE(settle([&] { return !m->centralBusy(); }));
    EXPECT_FALSE(m->centralRunning());
    EXPECT_EQ(m->serverReconnect().attempts(), 0);  // an operator's stop is never retried
    EXPECT_EQ(made.size(), 1u);

    m->toggleCentral();  // the port is free again
    ASSERT_TRUE(started(*m)) << m->centralStatus();
    EXPECT_EQ(made.size(), 2u);
    EXPECT_TRUE(joinCentral(setup.port, setup.accounts[0]));
    m->toggleCentral();
    ASSERT_TRUE(settle([&] { return !m->centralBusy(); }));
}

TEST_F(ModelCentralTest, TheInhibitorIsTakenWhileTheCentralRuns) {
    PrivateBus bus;
    ASSERT_TRUE(bus.running());
    FakeLogind logind;
    ASSERT_TRUE(logind.serveOn(bus.connect()));
    const auto m = model(AppRole::server);
    m->setAwakeBus(bus.connect());
    m->setConfiguration(configuration());

    m->toggleCentral();
    ASSERT_TRUE(started(*m));
    ASSERT_TRUE(settle([&] { return m->awakeActivity().held(); }));
    ASSERT_EQ(logind.calls.size(), 1u);
    EXPECT_EQ(logind.calls[0],
              (std::vector<std::string>{"sleep:idle", "TOLV VELTRANO", "Central TOLV VELTRANO em operação", "block"}));
    EXPECT_FALSE(logind.released(0));

    m->toggleCentral();
    ASSERT_TRUE(settle([&] { return !m->centralBusy(); }));
    EXPECT_TRUE(settle([&] { return logind.released(0); }));

    // Taken again at the next start, released when the central fails.
    capture(*m);
    m->toggleCentral();
    ASSERT_TRUE(started(*m));
    ASSERT_TRUE(settle([&] { return m->awakeActivity().held(); }));
    std::thread([&] { made.back().onFailure("porta perdida"); }).join();
    EXPECT_TRUE(settle([&] { return logind.released(1); }));
    EXPECT_EQ(logind.calls.size(), 2u);
    EXPECT_EQ(logText().find(ActivityInhibitor::unavailablePrefix), std::string::npos);
}

TEST_F(ModelCentralTest, WithoutLogindOneLineIsLoggedAndTheCentralRuns) {
    PrivateBus bus;
    ASSERT_TRUE(bus.running());
    struct Case {
        const char* name;
        std::function<QDBusConnection()> bus;
    };
    const std::vector<Case> cases = {
        {"a bus without logind", [&] { return bus.connect(); }},
        {"no bus at all", [] { return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "nowhere"); }},
    };
    for (const Case& c : cases) {
        const auto m = model(AppRole::server);
        m->setAwakeBus(c.bus());
        m->setConfiguration(configuration());
        m->toggleCentral();
        ASSERT_TRUE(started(*m)) << c.name;
        const std::size_t expected = static_cast<std::size_t>(&c - cases.data()) + 1;
        ASSERT_TRUE(settle([&] { return occurrences(logText(), ActivityInhibitor::unavailablePrefix) == expected; }))
            << c.name;
        EXPECT_FALSE(m->awakeActivity().held());
        EXPECT_TRUE(m->centralRunning());
        m->toggleCentral();
        ASSERT_TRUE(settle([&] { return !m->centralBusy(); }));
    }
    pump();
    EXPECT_EQ(occurrences(logText(), ActivityInhibitor::unavailablePrefix), cases.size());  // one line per start
}

}  // namespace
