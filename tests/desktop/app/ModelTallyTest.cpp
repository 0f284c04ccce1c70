// Tally in the model: the mixer's states reach the participants of the running central through the
// model's reader, go dark when tally is turned off or the mixer changes, and the tally page's
// status line tells what happens.

#include "desktop/app/ModelFixture.h"
#include "network/HeldPorts.h"
#include "network/studio/TallyFakes.h"

#include <QCoreApplication>
#include <QUdpSocket>

#include <thread>

using namespace veltrano;
using namespace veltrano::testing;

namespace {

TallySettings mixer(TallySettings::Kind kind, std::string address, std::optional<std::uint16_t> port = std::nullopt) {
    TallySettings settings;
    settings.kind = kind;
    settings.address = std::move(address);
    settings.port = port;
    return settings;
}

const std::optional<TallySettings> noMixer;

// The light a participant shows is the tally of the latest "welcome", "profile" or "tally" it got.
// Reads until it shows `wanted`; false when the session ends or nothing comes for 10 s.
bool lightBecomes(Wire& wire, const std::string& wanted) {
    for (;;) {
        const Received got = next(wire);
        if (!got.message) return false;
        const Message& message = *got.message;
        if ((message.type == "tally" || message.type == "profile") && message.tally == wanted) return true;
    }
}

// The lights a session was sent since it last looked, up to the answer of a ping sent now (a
// profile pushed by a live change carries one too).
std::vector<std::string> lightsSent(Wire& wire) {
    std::vector<std::string> lights;
    for (const Message& message : receivedBeforePing(wire))
        if (message.tally) lights.push_back(*message.tally);
    return lights;
}

class ModelTallyTest : public ModelTest {
protected:
    // ana stands for input 2 and bia for input 3.
    static CentralConfiguration tallyConfiguration(std::optional<TallySettings> tally) {
        CentralConfiguration made = configuration();
        made.accounts[0].tallyInput = 2;
        made.accounts[1].tallyInput = 3;
        made.tally = std::move(tally);
        return made;
    }

    // Every status text shown, in order.
    std::vector<std::string> statuses;
    void watch(VeltranoModel& m) {
        QObject::connect(&m, &VeltranoModel::tallyStatusChanged, &m, [this, &m] { statuses.push_back(m.tallyStatus()); });
    }
    bool shown(const std::string& text) {
        return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
    }

    static bool started(VeltranoModel& m) { return settle([&] { return !m.centralBusy(); }) && m.centralRunning(); }
    static bool stopped(VeltranoModel& m) { return settle([&] { return !m.centralBusy(); }) && !m.centralRunning(); }
    static void pump() { runUntil([] { return false; }, std::chrono::milliseconds(300)); }

    static CentralConfiguration remembered() { return loadConfiguration(VeltranoModel::rememberedCentralPath()); }
};

TEST_F(ModelTallyTest, TheMixerLightsTheParticipantsAndTallyOffDarksThem) {
    FakeVmix vmix;
    ASSERT_TRUE(vmix.listening());
    const auto m = model(AppRole::server);
    watch(*m);
    const auto setup = tallyConfiguration(mixer(TallySettings::Kind::vmix, "127.0.0.1", vmix.port()));
    m->setConfiguration(setup);

    m->toggleCentral();
    ASSERT_TRUE(started(*m)) << m->centralStatus();
    ASSERT_TRUE(settle([&] { return m->tallyStatus() == "vMix conectado."; })) << m->tallyStatus();
    EXPECT_TRUE(shown("Conectando ao vMix…"));
    auto ana = joinCentral(setup.port, setup.accounts[0]);
    auto bia = joinCentral(setup.port, setup.accounts[1]);
    ASSERT_TRUE(ana && bia);

    vmix.setTally("0120");
    EXPECT_TRUE(lightBecomes(*ana, "program"));
    EXPECT_TRUE(lightBecomes(*bia, "preview"));
    EXPECT_TRUE(settle([&] { return m->tallyStates() == mapOf("0120"); }));

    // Off: the configuration loses its mixer, here and in the file, and the lights go out.
    m->setTally(noMixer);
    EXPECT_EQ(m->tallyStatus(), VeltranoModel::tallyOffText);
    EXPECT_TRUE(m->tallyStates().empty());
    EXPECT_FALSE(m->configuration()->tally);
    EXPECT_FALSE(remembered().tally);
    EXPECT_TRUE(lightBecomes(*ana, "off"));
    EXPECT_TRUE(lightBecomes(*bia, "off"));
    EXPECT_TRUE(settle([&] { return m->centralStatus() == "Alterações aplicadas ao vivo, sem desconectar a equipe."; }));
    // The mixer goes on, but nobody reads it any more.
    vmix.setTally("1200");
    pump();
    for (const auto& light : lightsSent(*ana)) EXPECT_EQ(light, "off");
    EXPECT_TRUE(m->tallyStates().empty());
    EXPECT_EQ(m->tallyStatus(), VeltranoModel::tallyOffText);

    m->toggleCentral();
    ASSERT_TRUE(stopped(*m));
}

TEST_F(ModelTallyTest, AChangedMixerKindClearsTheOldLights) {
    FakeVmix vmix;
    ASSERT_TRUE(vmix.listening());
    const auto m = model(AppRole::server);
    watch(*m);
    const auto setup = tallyConfiguration(mixer(TallySettings::Kind::vmix, "127.0.0.1", vmix.port()));
    m->setConfiguration(setup);
    m->toggleCentral();
    ASSERT_TRUE(started(*m)) << m->centralStatus();
    auto ana = joinCentral(setup.port, setup.accounts[0]);
    auto bia = joinCentral(setup.port, setup.accounts[1]);
    ASSERT_TRUE(ana && bia);
    vmix.setTally("0210");
    ASSERT_TRUE(lightBecomes(*bia, "program"));
    ASSERT_TRUE(lightBecomes(*ana, "preview"));

    // A TSL mixer in its place: it has sent nothing yet, so no one is on air any more.
    std::uint16_t tslPort = freePort();
    statuses.clear();
    m->setTally(mixer(TallySettings::Kind::tsl, "", tslPort));
    EXPECT_EQ(statuses.front(), VeltranoModel::tallyWaitingText);  // the old reader's stop
    EXPECT_EQ(m->tallyStatus(), "Conectando ao TSL 3.1 (TCP)…");
    EXPECT_TRUE(m->tallyStates().empty());
    EXPECT_TRUE(lightBecomes(*ana, "off"));
    EXPECT_TRUE(lightBecomes(*bia, "off"));
    // Another test may take the port before the reader listens there: then it is given a fresh one.
    const auto listening = [&](std::uint16_t port) {
        settle([&] { return m->tallyStatus().rfind("Aguardando", 0) == 0 || m->tallyStatus().rfind("Porta TSL", 0) == 0; });
        return m->tallyStatus() == "Aguardando o mixer TSL na porta " + std::to_string(port) + ".";
    };
    if (!listening(tslPort)) {
        tslPort = bindFreshPort([&](std::uint16_t port) {
            m->setTally(mixer(TallySettings::Kind::tsl, "", port));
            return listening(port);
        });
    }
    ASSERT_NE(tslPort, 0) << m->tallyStatus();
    const std::string waiting = "Aguardando o mixer TSL na porta " + std::to_string(tslPort) + ".";
    ASSERT_TRUE(settle([&] { return m->tallyStatus() == waiting; })) << m->tallyStatus();
    EXPECT_EQ(remembered().tally, mixer(TallySettings::Kind::tsl, "", tslPort));

    TslSender tsl;
    ASSERT_TRUE(tsl.connectTo("127.0.0.1", tslPort));
    tsl.sendTally("012");
    EXPECT_TRUE(lightBecomes(*ana, "program"));
    EXPECT_TRUE(lightBecomes(*bia, "preview"));
    EXPECT_TRUE(settle([&] { return m->tallyStatus() == "Mixer TSL conectado."; })) << m->tallyStatus();
    EXPECT_TRUE(settle([&] { return m->tallyStates() == mapOf("012"); }));
    // A second mixer, set to TSL 5.0, lights nothing; the tally status says what to change.
    TslSender tsl5;
    ASSERT_TRUE(tsl5.connectTo("127.0.0.1", tslPort));
    tsl5.sendRaw(tsl5PacketBytes(126, 0xC1, "CAM 127"));
    EXPECT_TRUE(settle([&] { return m->tallyStatus() == "O mixer parece enviar TSL 5.0: configure-o para TSL 3.1."; }))
        << m->tallyStatus();
    EXPECT_EQ(m->tallyStates(), mapOf("012"));

    // The central's stop ends the reader too; the next start reads the mixer again.
    m->toggleCentral();
    ASSERT_TRUE(stopped(*m));
    EXPECT_EQ(m->tallyStatus(), VeltranoModel::tallyWaitingText);
    EXPECT_TRUE(m->tallyStates().empty());
    m->toggleCentral();
    ASSERT_TRUE(started(*m)) << m->centralStatus();
    EXPECT_TRUE(settle([&] { return m->tallyStatus() == waiting; })) << m->tallyStatus();
    m->toggleCentral();
    ASSERT_TRUE(stopped(*m));
}

// Maps come faster than the central takes them: whatever is skipped, the last one the central holds
// is the mixer's newest, and no older one arrives after it.
TEST_F(ModelTallyTest, ManyQuickMapsEndWithTheNewest) {
    FakeVmix vmix;
    ASSERT_TRUE(vmix.listening());
    const auto m = model(AppRole::server);
    const auto setup = tallyConfiguration(mixer(TallySettings::Kind::vmix, "127.0.0.1", vmix.port()));
    m->setConfiguration(setup);
    m->toggleCentral();
    ASSERT_TRUE(started(*m)) << m->centralStatus();
    ASSERT_TRUE(settle([&] { return m->tallyStatus() == "vMix conectado."; })) << m->tallyStatus();
    auto ana = joinCentral(setup.port, setup.accounts[0]);
    ASSERT_TRUE(ana);
    // Cued first, so that the newest map is news to her even if every map between is skipped.
    vmix.setTally("0200");
    ASSERT_TRUE(lightBecomes(*ana, "preview"));

    for (int round = 0; round < 400; ++round) vmix.setTally(round % 2 ? "0120" : "0210");
    vmix.setTally("0012");
    ASSERT_TRUE(settle([&] { return m->tallyStates() == mapOf("0012"); }));
    ASSERT_TRUE(lightBecomes(*ana, "off"));
    pump();
    for (const auto& light : lightsSent(*ana)) EXPECT_EQ(light, "off");
    // A newcomer is welcomed with what the central holds now.
    auto bia = connectAs(setup.port, setup.accounts[1].id, setup.accounts[1].key);
    bia->send(loginMessage(setup.accounts[1].id, setup.accounts[1].key));
    const Received welcome = next(*bia);
    ASSERT_TRUE(welcome.message);
    EXPECT_EQ(welcome.message->tally, "program");

    m->toggleCentral();
    ASSERT_TRUE(stopped(*m));
}

// A status the replaced reader had on its way when it was stopped never shows over the new one's.
TEST_F(ModelTallyTest, AReplacedReaderSaysNothingMore) {
    FakeVmix vmix;
    ASSERT_TRUE(vmix.listening());
    const auto m = model(AppRole::server);
    watch(*m);
    m->setConfiguration(tallyConfiguration(mixer(TallySettings::Kind::vmix, "127.0.0.1", vmix.port())));
    m->toggleCentral();
    ASSERT_TRUE(started(*m)) << m->centralStatus();
    ASSERT_TRUE(settle([&] { return m->tallyStatus() == "vMix conectado."; })) << m->tallyStatus();

    // A new reader of the same mixer connects and queues its news for the main thread, which is
    // busy here; then another mixer replaces it.
    m->setTally(m->configuration()->tally);
    statuses.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    QUdpSocket silentAtem;  // holds the port it is given and never answers
    ASSERT_TRUE(silentAtem.bind(QHostAddress::LocalHost, 0));
    m->setTally(mixer(TallySettings::Kind::atem, "127.0.0.1", silentAtem.localPort()));
    pump();
    EXPECT_FALSE(shown("vMix conectado.")) << m->tallyStatus();
    EXPECT_TRUE(m->tallyStatus().find("ATEM") != std::string::npos) << m->tallyStatus();
    m->toggleCentral();
    ASSERT_TRUE(stopped(*m));
}

// The tally page's status line for what setTally is given, the central stopped; and what is stored.
TEST_F(ModelTallyTest, StatusTextsOfTheSettings) {
    const auto vmix = mixer(TallySettings::Kind::vmix, "10.0.0.9");
    struct Case {
        const char* name;
        AppRole role;
        bool configured;                          // the model has a configuration
        std::optional<TallySettings> before;      // its mixer
        std::optional<TallySettings> settings;    // what the page hands over
        std::string status;                       // "" : unchanged from the first text
        std::optional<TallySettings> after;       // the configuration's and the file's mixer
    };
    const std::vector<Case> cases = {
        {"a mixer, central stopped", AppRole::server, true, std::nullopt, vmix, VeltranoModel::tallyWaitingText, vmix},
        {"no mixer", AppRole::combined, true, vmix, noMixer, VeltranoModel::tallyOffText, std::nullopt},
        {"ATEM without address", AppRole::server, true, vmix, mixer(TallySettings::Kind::atem, " \t"),
         VeltranoModel::tallyRefusedText, vmix},
        {"vMix address too long", AppRole::server, true, std::nullopt,
         mixer(TallySettings::Kind::vmix, std::string(256, 'a')), VeltranoModel::tallyRefusedText, std::nullopt},
        {"TSL needs no address", AppRole::server, true, std::nullopt, mixer(TallySettings::Kind::tsl, ""),
         VeltranoModel::tallyWaitingText, mixer(TallySettings::Kind::tsl, "")},
        {"client role", AppRole::client, true, std::nullopt, vmix, "", std::nullopt},
        {"no configuration", AppRole::server, false, std::nullopt, vmix, "", std::nullopt},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(VeltranoModel::rememberedCentralPath());
        const auto m = model(c.role);
        EXPECT_EQ(m->tallyStatus(), VeltranoModel::tallyOffText) << c.name;
        const auto setup = tallyConfiguration(c.before);
        if (c.configured) {
            m->setConfiguration(setup);
            m->rememberCentral(setup);
        }
        m->setTally(c.settings);
        EXPECT_EQ(m->tallyStatus(), c.status.empty() ? VeltranoModel::tallyOffText : c.status) << c.name;
        EXPECT_TRUE(m->tallyStates().empty()) << c.name;
        if (c.configured) {
            EXPECT_EQ(m->configuration()->tally, c.after) << c.name;
            EXPECT_EQ(remembered().tally, c.after) << c.name;
        } else {
            EXPECT_FALSE(m->configuration()) << c.name;
            EXPECT_FALSE(std::filesystem::exists(VeltranoModel::rememberedCentralPath())) << c.name;
        }
    }
}

// A configuration that cannot be stored is not blamed on the mixer's address, and changes nothing.
TEST_F(ModelTallyTest, AFileThatCannotBeWrittenIsSaidSo) {
    const auto m = model(AppRole::server);
    const auto setup = tallyConfiguration(std::nullopt);
    m->setConfiguration(setup);
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    const auto blocker = root / "not a folder";
    writeFileAtomically(blocker, "x");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(blocker.string()));
    m->setTally(mixer(TallySettings::Kind::vmix, "10.0.0.9"));
    qputenv("XDG_DATA_HOME", data);
    EXPECT_TRUE(m->tallyStatus().starts_with("Não foi possível gravar o arquivo: ")) << m->tallyStatus();
    EXPECT_FALSE(m->configuration()->tally);
}

// A refused change leaves the running reader alone.
TEST_F(ModelTallyTest, ARefusedChangeKeepsTheReaderRunning) {
    FakeVmix vmix;
    ASSERT_TRUE(vmix.listening());
    const auto m = model(AppRole::server);
    const auto setup = tallyConfiguration(mixer(TallySettings::Kind::vmix, "127.0.0.1", vmix.port()));
    m->setConfiguration(setup);
    m->toggleCentral();
    ASSERT_TRUE(started(*m)) << m->centralStatus();
    auto ana = joinCentral(setup.port, setup.accounts[0]);
    ASSERT_TRUE(ana);
    vmix.setTally("0100");
    ASSERT_TRUE(lightBecomes(*ana, "program"));
    ASSERT_TRUE(settle([&] { return m->tallyStates() == mapOf("0100"); }));
    const int connections = vmix.connections();

    m->setTally(mixer(TallySettings::Kind::atem, ""));
    EXPECT_EQ(m->tallyStatus(), VeltranoModel::tallyRefusedText);
    EXPECT_EQ(m->configuration()->tally, setup.tally);
    EXPECT_EQ(m->tallyStates(), mapOf("0100"));
    vmix.setTally("0200");
    EXPECT_TRUE(lightBecomes(*ana, "preview"));
    EXPECT_EQ(vmix.connections(), connections);
    EXPECT_TRUE(settle([&] { return m->tallyStates() == mapOf("0200"); }));

    m->toggleCentral();
    ASSERT_TRUE(stopped(*m));
}

}  // namespace
