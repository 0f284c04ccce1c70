// The model's internet relay control against the real veltrano-relay on 127.0.0.1 and a real
// central, and the administrator key in a real Secret Service.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <fstream>
#include <sstream>

#include "app/RelayCredentials.h"
#include "app/VeltranoModel.h"
#include "client/ConnectionCheck.h"
#include "client/PasswordLogin.h"
#include "client/SavedAccess.h"
#include "network/ChildProcess.h"
#include "network/EventLoopWait.h"
#include "network/FailureOf.h"
#include "network/central/CentralHarness.h"
#include "network/relay/RelayProcess.h"
#include "relay/RelayAddress.h"
#include "relay/RelaySocket.h"
#include "network/WithoutKeychain.h"

using namespace veltrano;
using namespace veltrano::testing;
using namespace std::chrono_literals;

namespace {

constexpr const char* initialStatus = "Configure a ponte uma vez para disponibilizar sua central pela internet.";
const std::string keyRefused = "A ponte recusou a chave administrativa. Confira a chave configurada na hospedagem. ";

std::string freshName() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

CentralConfiguration studio(bool passwordLogin, std::optional<std::string> name) {
    CentralConfiguration configuration;
    configuration.name = std::move(name);
    configuration.groupNames = std::vector<std::string>{"Palco"};
    configuration.accounts = {account("diretor", {{"Palco", both}})};
    if (passwordLogin) configuration.passwordSalt = PasswordLogin::salt();
    return configuration;
}

class ModelRelayTest : public ::testing::Test {
protected:
    ~ModelRelayTest() override {
        try {
            SavedAccess::removeItem(RelayCredentials::service, keyAccount);
        } catch (const SavedAccessError&) {
        }
    }

    QTemporaryDir folder;
    QString settingsFile = folder.filePath("settings.conf");
    std::filesystem::path root{folder.path().toStdString()};
    Diagnostics diagnostics{root / "diagnostic.log"};
    // The keychain is shared with every other test run: an account of this test's own.
    const std::string keyAccount = "host-test-" + freshName();
    std::vector<std::string> statuses;  // every internetStatus set, in order

    std::unique_ptr<VeltranoModel> model(AppRole role = AppRole::combined) {
        auto made = std::make_unique<VeltranoModel>(role, std::make_unique<Settings>(settingsFile), diagnostics);
        made->useRelayCredentialAccount(keyAccount);
        // A relay that is slow to answer on a busy machine is not a relay that never answers.
        RelayHost::Timing timing;
        timing.readyTimeout = patience;
        made->useRelayHostTiming(timing);
        QObject::connect(made.get(), &VeltranoModel::internetStatusChanged, made.get(),
                         [this, m = made.get()] { statuses.push_back(m->internetStatus()); });
        return made;
    }

    // The retry policy as the model's start-up installs it.
    static void installRetry(VeltranoModel& m) {
        m.relayReconnect().setEnabled(true);
        m.relayReconnect().connect = [&m] { m.toggleInternet(); };
        m.relayReconnect().waiting = [&m](int seconds) { m.showRelayRetry(seconds); };
    }

    // A model whose central runs and may be published through `relay`.
    static void publish(VeltranoModel& m, const RunningCentral& central, const RelayProcess& relay) {
        m.setConfiguration(central.configuration);
        m.setCentralRunning(true);
        m.setRelayAddress(relay.url());
        m.setRelayHostToken(relay.token());
    }

    // A server model that starts publishing `central` through `relay` with a key the relay does not
    // know, and retries as the start-up sets it.
    std::unique_ptr<VeltranoModel> startedWithAWrongKey(const RunningCentral& central, const RelayProcess& relay) {
        auto m = model(AppRole::server);
        installRetry(*m);
        publish(*m, central, relay);
        m->setRelayHostToken("outra-chave-que-a-ponte-nao-conhece-000");
        m->toggleInternet();
        return m;
    }

    Settings stored() { return Settings(settingsFile); }

    std::string exportedLog() {
        const auto path = root / "exported.log";
        diagnostics.exportTo(path);
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
};

Invitation invitationThrough(const RelayProcess& relay, const RunningCentral& central, const std::string& user) {
    return Invitation("central.invalid", central.port(), user, central.accountOf(user).key,
                      RelayInvitation(relay.url(), relayJoinToken(relay.token())));
}

// The central answers a connection test that comes in through the relay.
bool reachableThrough(const RelayProcess& relay, const RunningCentral& central) {
    try {
        return checkConnection(invitationThrough(relay, central, "diretor")).protocolVersion == 7;
    } catch (const std::exception&) {
        return false;
    }
}

void letTimePass(std::chrono::milliseconds time) {
    runUntil([] { return false; }, time);
}

TEST_F(ModelRelayTest, StartAndStopThroughTheRealRelayWithAndWithoutLoginInformation) {
    struct Case {
        const char* what;
        bool secure;
        bool passwordLogin;
        std::optional<std::string> name;
        const char* publishedName;  // nullptr: no login information
    };
    const Case cases[] = {
        {"WSS, password login, named", true, true, "Estúdio B", "Estúdio B"},
        {"WSS, password login, unnamed", true, true, std::nullopt, "Veltrano"},
        {"plain ws on loopback, invitations only", false, false, "Estúdio C", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        statuses.clear();
        RelayProcess relay(c.secure);
        ASSERT_TRUE(relay.start());
        RunningCentral central(studio(c.passwordLogin, c.name));
        auto m = model();
        publish(*m, central, relay);

        m->toggleInternet();
        EXPECT_TRUE(m->internetBusy());
        EXPECT_FALSE(m->internetRunning());
        // The wish and the address are stored when the start is committed, once the keychain has
        // kept the key.
        ASSERT_TRUE(runUntil([&] { return !m->keychainBusy(); }, patience));
        EXPECT_TRUE(stored().boolean(Settings::relayWanted, false));
        EXPECT_EQ(stored().text(Settings::relayURL), relay.url());
        EXPECT_EQ(RelayCredentials::read(keyAccount), relay.token());
        ASSERT_TRUE(runUntil([&] { return m->internetRunning(); }, patience)) << m->internetStatus();
        EXPECT_FALSE(m->internetBusy());
        EXPECT_TRUE(m->remoteInvitations());
        EXPECT_EQ(m->internetStatus(), VeltranoModel::relayRunningText);
        EXPECT_EQ(relay.linesContaining("Central registrada"), 1);

        EXPECT_TRUE(reachableThrough(relay, central));
        const QUrl info(QString::fromStdString((c.secure ? "https://127.0.0.1:" : "http://127.0.0.1:") +
                                               std::to_string(relay.port())));
        if (c.publishedName) {
            const auto record = PasswordLogin::relayInfo(info);
            EXPECT_EQ(record, (PasswordLogin::Info{c.publishedName, *central.configuration.passwordSalt, central.port()}));
        } else {
            const auto [error, text] = failureOf([&] { PasswordLogin::relayInfo(info); });
            EXPECT_EQ(text, PasswordLogin::relayWithoutLoginText);
        }

        // The toggle again stops it: the relay loses the central, the wish is cleared.
        m->toggleInternet();
        EXPECT_FALSE(m->internetRunning());
        EXPECT_FALSE(m->internetBusy());
        EXPECT_FALSE(m->remoteInvitations());
        EXPECT_EQ(m->internetStatus(), VeltranoModel::relayStoppedText);
        EXPECT_FALSE(stored().boolean(Settings::relayWanted, true));
        EXPECT_EQ(stored().text(Settings::relayURL), relay.url());
        EXPECT_TRUE(runUntil([&] { return relay.linesContaining("Central desconectada") == 1; }, patience));
        EXPECT_FALSE(reachableThrough(relay, central));
        EXPECT_EQ(statuses, (std::vector<std::string>{VeltranoModel::relayRunningText, VeltranoModel::relayStoppedText}));
    }
}

TEST_F(ModelRelayTest, RefusalsBeforeTheStartAndTheirStatusTexts) {
    RelayProcess relay(false);
    ASSERT_TRUE(relay.start());
    RunningCentral central(studio(false, "Estúdio"));
    const std::string decomposed = "e\u0301";  // one character, three bytes
    struct Case {
        const char* what;
        AppRole role;
        bool centralRunning;
        bool configuration;
        std::string address;
        std::string token;
        std::string status;  // initialStatus: nothing said
        bool starts;
    };
    const Case cases[] = {
        {"client role", AppRole::client, true, true, relay.url(), relay.token(), initialStatus, false},
        {"central stopped", AppRole::combined, false, true, relay.url(), relay.token(), initialStatus, false},
        {"no configuration", AppRole::server, true, false, relay.url(), relay.token(), initialStatus, false},
        {"http address", AppRole::server, true, true, "http://ponte.example", relay.token(),
         "A ponte na internet precisa de HTTPS/WSS com certificado válido.", false},
        {"address with a path", AppRole::server, true, true, "https://ponte.example/central", relay.token(),
         "Informe o endereço HTTPS da ponte, sem caminho ou credenciais.", false},
        {"empty address", AppRole::server, true, true, "", relay.token(),
         "Informe o endereço HTTPS da ponte, sem caminho ou credenciais.", false},
        {"no key", AppRole::server, true, true, relay.url(), "", "Informe a chave administrativa configurada na hospedagem.",
         false},
        {"31 characters", AppRole::server, true, true, relay.url(), std::string(31, 'k'),
         VeltranoModel::relayKeyUnusableText, false},
        {"31 characters of 62 bytes", AppRole::server, true, true, relay.url(), [&] {
             std::string text;
             for (int i = 0; i < 31; ++i) text += decomposed;
             return text;
         }(), VeltranoModel::relayKeyUnusableText, false},
        // One rule with the relay, which reads the key byte for byte: visible ASCII only, however
        // long the key.
        {"32 characters, one accented", AppRole::server, true, true, relay.url(), std::string(31, 'k') + "\u00e9",
         VeltranoModel::relayKeyUnusableText, false},
        {"32 characters", AppRole::server, true, true, relay.url(), std::string(32, 'k'), initialStatus, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(settingsFile);
        auto m = model(c.role);
        if (c.configuration) m->setConfiguration(central.configuration);
        m->setCentralRunning(c.centralRunning);
        m->setRelayAddress(c.address);
        m->setRelayHostToken(c.token);
        m->toggleInternet();
        ASSERT_TRUE(runUntil([&] { return !m->keychainBusy(); }, patience));
        EXPECT_EQ(m->internetStatus(), c.status);
        EXPECT_EQ(m->internetBusy(), c.starts);
        EXPECT_EQ(stored().contains(Settings::relayWanted), c.starts);
        EXPECT_EQ(stored().contains(Settings::relayURL), c.starts);
        EXPECT_EQ(RelayCredentials::read(keyAccount).has_value(), c.starts);
        if (c.starts) m->stopInternet(false);
    }
}

// A key the relay refuses is an answer, not a lost relay: the operator reads that the key was
// refused for as long as the retries go on, and a retry picks the key up once it is right. Once
// registered, a relay that goes away is a lost relay again.
TEST_F(ModelRelayTest, ARefusedKeyIsSaidWhileTheRetriesGoOn) {
    RelayProcess relay(true);
    ASSERT_TRUE(relay.start());
    RunningCentral central(studio(false, "Estúdio"));
    auto m = startedWithAWrongKey(central, relay);
    // The refusal of the start and the one its retry meets 2 s later.
    ASSERT_TRUE(runUntil([&] { return statuses.size() >= 4; }, patience)) << m->internetStatus();
    const std::string failed = std::string("Não foi possível ativar a ponte: ") + relayRefusedText;
    EXPECT_EQ(statuses, (std::vector<std::string>{failed, keyRefused + "Nova tentativa em 2 s…", failed,
                                                  keyRefused + "Nova tentativa em 4 s…"}));
    EXPECT_EQ(relay.linesContaining("token inválido"), 2);
    EXPECT_FALSE(m->internetRunning());
    EXPECT_TRUE(stored().boolean(Settings::relayWanted, false));  // still wanted: the retry needs it

    statuses.clear();
    m->setRelayHostToken(relay.token());  // the retry reads the key as it is then
    ASSERT_TRUE(runUntil([&] { return m->internetRunning(); }, patience)) << m->internetStatus();
    EXPECT_EQ(statuses, std::vector<std::string>{VeltranoModel::relayRunningText});
    EXPECT_EQ(m->relayReconnect().attempts(), 0);
    EXPECT_TRUE(reachableThrough(relay, central));

    statuses.clear();
    ASSERT_EQ(relay.terminate(), 0);
    ASSERT_TRUE(runUntil([&] { return statuses.size() >= 3; }, patience));
    EXPECT_EQ(statuses, (std::vector<std::string>{VeltranoModel::relayStoppedText, relayLostText,
                                                  "Ponte desconectada. Nova tentativa em 2 s…"}));
}

// The refusal is said for as long as the relay gives it: a relay gone by the retry is a lost relay.
TEST_F(ModelRelayTest, ARelayGoneAfterRefusingTheKeyIsALostRelayAgain) {
    RelayProcess relay(false);
    ASSERT_TRUE(relay.start());
    RunningCentral central(studio(false, "Estúdio"));
    auto m = startedWithAWrongKey(central, relay);
    ASSERT_TRUE(runUntil([&] { return statuses.size() >= 2; }, patience)) << m->internetStatus();
    ASSERT_EQ(statuses.back(), keyRefused + "Nova tentativa em 2 s…");

    ASSERT_EQ(relay.terminate(), 0);
    statuses.clear();
    ASSERT_TRUE(runUntil([&] { return statuses.size() >= 2; }, patience)) << m->internetStatus();
    EXPECT_TRUE(statuses[0].starts_with("Não foi possível ativar a ponte: ")) << statuses[0];
    EXPECT_EQ(statuses[0].find("recusou"), std::string::npos) << statuses[0];
    EXPECT_EQ(statuses[1], "Ponte desconectada. Nova tentativa em 4 s…");
}

// The central's side of a relay that cannot be reached: the "Rede" tab says what happened in
// Portuguese, and support finds the library's own words in the diagnostic log.
TEST_F(ModelRelayTest, ARelayThatIsNotThereIsSaidInPortugueseAndTheLibrarysWordsAreLogged) {
    RelayProcess gone(false);
    ASSERT_TRUE(gone.start());
    const std::string address = gone.url();
    ASSERT_EQ(gone.terminate(), 0);
    RunningCentral central(studio(false, "Estúdio"));
    auto m = model(AppRole::server);
    installRetry(*m);
    publish(*m, central, gone);
    m->setRelayAddress(address);
    m->toggleInternet();
    ASSERT_TRUE(runUntil([&] { return statuses.size() >= 2; }, patience)) << m->internetStatus();
    const std::string said = std::string("Não foi possível ativar a ponte: ") +
                             "Falha na conexão com a ponte de internet: nada atende nesse endereço e porta (a ponte não está no ar).";
    EXPECT_EQ(statuses[0], said);
    EXPECT_EQ(statuses[1], "Ponte desconectada. Nova tentativa em 2 s…");
    const std::string log = exportedLog();
    const auto detail = log.find(said + " Detalhe: ");
    ASSERT_NE(detail, std::string::npos) << log;
    EXPECT_NE(log.find("Connection refused", detail), std::string::npos) << log;
    m->stopInternet(false);
}

TEST_F(ModelRelayTest, ALostRegistrationIsReportedLoggedAndRetried) {
    RelayProcess relay(true);
    ASSERT_TRUE(relay.start());
    RunningCentral central(studio(false, "Estúdio"));
    auto m = model(AppRole::server);
    installRetry(*m);
    publish(*m, central, relay);
    m->toggleInternet();
    ASSERT_TRUE(runUntil([&] { return m->internetRunning(); }, patience)) << m->internetStatus();

    statuses.clear();
    const auto port = relay.port();
    ASSERT_EQ(relay.terminate(), 0);
    ASSERT_TRUE(runUntil([&] { return statuses.size() >= 3; }, patience));
    EXPECT_EQ(statuses, (std::vector<std::string>{VeltranoModel::relayStoppedText, relayLostText,
                                                  "Ponte desconectada. Nova tentativa em 2 s…"}));
    EXPECT_FALSE(m->internetRunning());
    EXPECT_FALSE(m->remoteInvitations());
    EXPECT_TRUE(stored().boolean(Settings::relayWanted, false));
    EXPECT_NE(exportedLog().find(std::string("Z ") + relayLostText + "\n"), std::string::npos);

    ASSERT_TRUE(relay.start(port));
    EXPECT_TRUE(runUntil([&] { return m->internetRunning(); }, patience)) << m->internetStatus();
    EXPECT_TRUE(reachableThrough(relay, central));
}

// Results of a start that was stopped, restarted or left without its central never show.
TEST_F(ModelRelayTest, AStopDuringTheStartLeavesNothingRunningAndNoStaleStatus) {
    RelayProcess relay(true);
    ASSERT_TRUE(relay.start());
    RunningCentral central(studio(false, "Estúdio"));

    {
        SCOPED_TRACE("stopped before the relay answered");
        statuses.clear();
        auto m = model(AppRole::server);
        installRetry(*m);
        publish(*m, central, relay);
        relay.freeze();
        m->toggleInternet();
        ASSERT_TRUE(runUntil([&] { return !m->keychainBusy(); }, patience));  // the start is committed
        QCoreApplication::processEvents();  // and waits for the frozen relay, off the main thread
        m->toggleInternet();  // busy: does nothing
        EXPECT_TRUE(m->internetBusy());
        m->stopInternet(false);
        // The stopped start returns, and what it reports is on its way to the main thread.
        ASSERT_TRUE(runUntil([&] { return m->relayCallsRunning() == 0; }, patience));
        letTimePass(300ms);
        EXPECT_EQ(statuses, std::vector<std::string>{VeltranoModel::relayStoppedText});
        EXPECT_FALSE(m->internetBusy());
        EXPECT_FALSE(m->internetRunning());
        EXPECT_EQ(m->relayReconnect().attempts(), 0);
        EXPECT_FALSE(stored().boolean(Settings::relayWanted, true));
        relay.terminate();
        ASSERT_TRUE(relay.start());
    }
    {
        SCOPED_TRACE("stopped after the relay registered it, before the model heard");
        statuses.clear();
        auto m = model(AppRole::server);
        publish(*m, central, relay);
        m->toggleInternet();
        ASSERT_TRUE(runUntil([&] { return !m->keychainBusy(); }, patience));  // the start is committed
        QCoreApplication::processEvents();  // the start goes off the main thread
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (relay.linesContaining("Central registrada") < 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);  // no events: the success waits in the queue
        ASSERT_EQ(relay.linesContaining("Central registrada"), 1);
        // The host reads "registered" and queues its success, still without events.
        ASSERT_TRUE(eventually([&] { return m->relayCallsRunning() == 0; }));
        m->stopInternet(false);
        EXPECT_TRUE(runUntil([&] { return relay.linesContaining("Central desconectada") == 1; }, patience));
        letTimePass(300ms);
        EXPECT_EQ(statuses, std::vector<std::string>{VeltranoModel::relayStoppedText});
        EXPECT_FALSE(m->internetBusy());
        EXPECT_FALSE(m->internetRunning());
        EXPECT_FALSE(m->remoteInvitations());
        EXPECT_FALSE(reachableThrough(relay, central));
    }
    {
        SCOPED_TRACE("the central stopped while registering");
        statuses.clear();
        auto m = model(AppRole::server);
        publish(*m, central, relay);
        m->toggleInternet();
        ASSERT_TRUE(runUntil([&] { return !m->keychainBusy(); }, patience));  // the start is committed
        m->setCentralRunning(false);
        EXPECT_TRUE(runUntil([&] { return !m->internetBusy(); }, patience));
        EXPECT_TRUE(runUntil([&] { return relay.linesContaining("Central desconectada") == 2; }, patience));
        EXPECT_FALSE(m->internetRunning());
        EXPECT_TRUE(statuses.empty());
    }
    {
        SCOPED_TRACE("stopped and started again at once");
        statuses.clear();
        auto m = model(AppRole::server);
        publish(*m, central, relay);
        const auto registrations = [&] {
            return relay.linesContaining("Central registrada") + relay.linesContaining("Central substituída");
        };
        const int before = registrations();
        m->toggleInternet();
        m->stopInternet(false);
        m->toggleInternet();
        ASSERT_TRUE(runUntil([&] { return m->internetRunning(); }, patience)) << m->internetStatus();
        // Whatever the first host did is done once every relay call has returned.
        ASSERT_TRUE(runUntil([&] { return m->relayCallsRunning() == 0; }, patience));
        letTimePass(500ms);
        EXPECT_EQ(registrations(), before + 1);  // the first host, stopped before it began, opened nothing
        EXPECT_TRUE(m->internetRunning());
        EXPECT_EQ(statuses, (std::vector<std::string>{VeltranoModel::relayStoppedText, VeltranoModel::relayRunningText}));
        EXPECT_TRUE(reachableThrough(relay, central));
    }
}

TEST_F(ModelRelayTest, AModelGoingAwayDuringAStartDoesNotWaitForTheRelay) {
    RelayProcess relay(true);
    ASSERT_TRUE(relay.start());
    RunningCentral central(studio(false, "Estúdio"));
    auto m = model(AppRole::server);
    // The host's own time outlasts the test's patience: a model that waited for the frozen relay's
    // answer would wait that long.
    RelayHost::Timing timing;
    timing.readyTimeout = 2 * patience;
    m->useRelayHostTiming(timing);
    publish(*m, central, relay);
    relay.freeze();
    m->toggleInternet();
    ASSERT_TRUE(runUntil([&] { return !m->keychainBusy(); }, patience));  // the start is committed
    QCoreApplication::processEvents();  // and waits for the frozen relay, off the main thread
    ASSERT_EQ(m->relayCallsRunning(), 1);
    const auto before = std::chrono::steady_clock::now();
    m.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, patience);
    letTimePass(200ms);  // whatever the start still reports finds no model
}

TEST_F(ModelRelayTest, TheAdministratorKeyIsGeneratedSavedAndLoaded) {
    auto m = model(AppRole::server);
    m->loadRelayCredential();
    ASSERT_TRUE(runUntil([&] { return !m->keychainBusy(); }, patience));  // answered on a later turn
    EXPECT_EQ(m->relayHostToken(), "");
    EXPECT_EQ(m->internetStatus(), VeltranoModel::relayNoSavedKeyText);

    m->generateRelayCredential();
    const std::string key = m->relayHostToken();
    ASSERT_EQ(key.size(), 72u);
    EXPECT_EQ(QString::fromStdString(key).toUpper().toStdString(), key);
    EXPECT_FALSE(QUuid::fromString(QString::fromStdString(key.substr(0, 36))).isNull());
    EXPECT_FALSE(QUuid::fromString(QString::fromStdString(key.substr(36))).isNull());
    EXPECT_EQ(m->internetStatus(), VeltranoModel::relayKeyCreatedText);
    m->generateRelayCredential();
    EXPECT_NE(m->relayHostToken(), key);
    EXPECT_FALSE(RelayCredentials::read(keyAccount).has_value());  // stored only by a start

    // Saving creates the item, saving again replaces it; any text survives as it was typed.
    const std::string typed = "  chave da ponte: ação, 音, \U0001F399, fim  ";
    RelayCredentials::save(key, keyAccount);
    EXPECT_EQ(RelayCredentials::read(keyAccount), key);
    RelayCredentials::save(typed, keyAccount);
    EXPECT_EQ(RelayCredentials::read(keyAccount), typed);
    m->loadRelayCredential();
    ASSERT_TRUE(runUntil([&] { return !m->keychainBusy(); }, patience));  // answered on a later turn
    EXPECT_EQ(m->relayHostToken(), typed);
    EXPECT_EQ(m->internetStatus(), VeltranoModel::relayKeyLoadedText);

    // The item is the key's UTF-8 text under the relay's service, as the desktop's tools show it.
    ChildProcess lookup("secret-tool", {"lookup", "server", RelayCredentials::service, "user", keyAccount},
                        {.mergeErrors = false});
    ASSERT_TRUE(lookup.waitForExit(patience));
    EXPECT_EQ(lookup.output(), typed);

    // A client has no relay key to make or load.
    auto client = model(AppRole::client);
    client->generateRelayCredential();
    client->loadRelayCredential();
    EXPECT_EQ(client->relayHostToken(), "");
    EXPECT_EQ(client->internetStatus(), initialStatus);
}

// Runs in a child process whose session bus leads nowhere (see below).
TEST_F(ModelRelayTest, DISABLED_WithoutKeychainChild) {
    RunningCentral central(studio(false, "Estúdio"));
    auto m = model(AppRole::server);
    m->setConfiguration(central.configuration);
    m->setCentralRunning(true);
    m->setRelayAddress("wss://127.0.0.1:9");
    m->setRelayHostToken(std::string(40, 'k'));
    m->toggleInternet();
    ASSERT_TRUE(runUntil([&] { return !m->keychainBusy(); }, patience));
    EXPECT_TRUE(m->internetStatus().starts_with(
        "Não foi possível guardar a chave administrativa no chaveiro do sistema: chaveiro do sistema indisponível"))
        << m->internetStatus();
    EXPECT_FALSE(m->internetBusy());
    EXPECT_FALSE(stored().contains(Settings::relayWanted));
    EXPECT_FALSE(stored().contains(Settings::relayURL));

    m->loadRelayCredential();
    ASSERT_TRUE(runUntil([&] { return !m->keychainBusy(); }, patience));  // answered on a later turn
    EXPECT_EQ(m->relayHostToken(), "");
    EXPECT_EQ(m->internetStatus(), VeltranoModel::relayNoSavedKeyText);
}

// No Secret Service: the relay is not started, and the operator reads why.
TEST_F(ModelRelayTest, WithoutKeychainTheRelayIsNotStartedAndTheStatusSaysWhy) {
    veltrano::testing::runWithoutKeychain("ModelRelayTest.DISABLED_WithoutKeychainChild");
}

}  // namespace
