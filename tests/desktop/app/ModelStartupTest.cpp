// The model's start: the one-time copy of an earlier version's settings, what the restore brings
// back for each role and switch, the reconnect policies' actions end to end on 127.0.0.1, and start
// at login through the desktop's autostart folder.

#include <gtest/gtest.h>

#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "app/LoginItem.h"
#include "app/RelayCredentials.h"
#include "client/PasswordLogin.h"
#include "client/SavedAccess.h"
#include "desktop/app/ModelFixture.h"
#include "network/relay/RelayProcess.h"
#include "relay/RelayAddress.h"

using namespace veltrano;
using namespace veltrano::testing;
using namespace std::chrono_literals;

namespace {

std::string fresh() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

constexpr const char* clientInitialStatus = "Importe seu convite para entrar na central.";
constexpr const char* centralInitialStatus = "Crie sua central e defina os nomes dos usuários e grupos.";

class ModelStartupTest : public ModelTest {
protected:
    ~ModelStartupTest() override {
        try {
            SavedAccess::remove(invitationItem);
            SavedAccess::removeItem(RelayCredentials::service, keyAccount);
        } catch (const SavedAccessError&) {
        }
    }

    QString olderFile = folder.filePath("older.conf");
    // The autostart folder and everything else of the configuration folder: the test's own.
    bool configFolder = qputenv("XDG_CONFIG_HOME", folder.filePath("config").toUtf8());
    // The keychain is shared with every other test run: an item name of this test's own.
    const std::string invitationItem = "invitation-" + fresh();
    const std::string keyAccount = "startup-test-" + fresh();  // the relay administrator key's

    // A model created as the application creates its own: migration from `olderFile`, restore.
    // Returned once the keychain has answered the read of the saved invitation.
    std::unique_ptr<VeltranoModel> started(AppRole role, std::vector<std::string> arguments = {"veltrano"}) {
        auto m = std::make_unique<VeltranoModel>(role, std::make_unique<Settings>(settingsFile), diagnostics, invitationItem,
                                                 VeltranoModel::Startup{olderFile, std::move(arguments), true});
        EXPECT_TRUE(settle([&] { return !m->readingKeychain(); })) << "the keychain never answered";
        return m;
    }

    void remember(const CentralConfiguration& setup) { model(AppRole::server)->rememberCentral(setup); }

    // A server whose remembered central starts at creation and is published through `relay`, which
    // holds the administrator key: returned once the relay has registered it.
    std::unique_ptr<VeltranoModel> relayedServer(RelayProcess& relay, const CentralConfiguration& setup) {
        RelayCredentials::save(relay.token(), keyAccount);
        remember(setup);
        {
            Settings settings(settingsFile);
            settings.setBoolean(Settings::relayWanted, true);
            settings.setText(Settings::relayURL, relay.url());
        }
        auto m = started(AppRole::server);
        m->useRelayCredentialAccount(keyAccount);  // before the central's start comes back and loads the key
        EXPECT_TRUE(settle([&] { return m->internetRunning(); })) << m->internetStatus();
        return m;
    }

    // Ends a central the restore started, waiting for any start under way first.
    static void stopCentral(VeltranoModel& m) {
        ASSERT_TRUE(settle([&] { return !m.centralBusy(); }));
        if (!m.centralRunning()) return;
        m.toggleCentral();
        ASSERT_TRUE(settle([&] { return !m.centralBusy(); }));
    }
};

// ---- Migration ----

TEST_F(ModelStartupTest, TheOlderStoreIsCopiedPerRoleNeverOverAPresentValue) {
    ShortcutBinding binding = ShortcutBinding::fresh();
    binding.keyCode = 65;
    binding.label = "Espaço";
    const std::string shortcuts = toJson(ShortcutBindings{binding}).dump();
    HardwareRoute route;
    route.target = "Palco";
    route.deviceUID = "ci_speaker";
    route.output = 1;
    const std::string hardware = nlohmann::json(std::vector<HardwareRoute>{route}).dump();
    using Values = std::map<std::string, std::string>;
    struct Case {
        const char* what;
        AppRole role;
        std::optional<Values> older;  // none: no older store at all
        Values current;
        Values after;  // the four keys afterwards; absent ones not listed
    };
    const Values everything{{"shortcuts.v03", shortcuts}, {"control.port", "49700"},
                            {"hardware.v03", hardware}, {"relay.url.v04", "https://ponte.example"}};
    const std::vector<Case> cases = {
        {"no older store", AppRole::client, std::nullopt, {}, {}},
        {"client: its two keys", AppRole::client, everything, {},
         {{"shortcuts.v03", shortcuts}, {"control.port", "49700"}}},
        {"combined: the client's two keys", AppRole::combined, everything, {},
         {{"shortcuts.v03", shortcuts}, {"control.port", "49700"}}},
        {"server: its two keys", AppRole::server, everything, {},
         {{"hardware.v03", hardware}, {"relay.url.v04", "https://ponte.example"}}},
        {"a partial older store", AppRole::server, Values{{"relay.url.v04", "https://velha.example"}}, {},
         {{"relay.url.v04", "https://velha.example"}}},
        {"both hold a key", AppRole::client, everything, {{"control.port", "49800"}},
         {{"shortcuts.v03", shortcuts}, {"control.port", "49800"}}},
        {"both hold a key, server", AppRole::server, everything, {{"relay.url.v04", "https://nova.example"}},
         {{"hardware.v03", hardware}, {"relay.url.v04", "https://nova.example"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(settingsFile);
        QFile::remove(olderFile);
        if (c.older) {
            QSettings older(olderFile, QSettings::IniFormat);
            for (const auto& [key, value] : *c.older) older.setValue(QString::fromStdString(key), QString::fromStdString(value));
        }
        {
            Settings current(settingsFile);
            for (const auto& [key, value] : c.current) current.setText(key.c_str(), value);
        }
        auto m = started(c.role);
        Values after;
        for (const char* key : {Settings::shortcuts, Settings::controlPort, Settings::hardware, Settings::relayURL}) {
            if (stored().contains(key)) after[key] = stored().text(key);
        }
        EXPECT_EQ(after, c.after);
        EXPECT_TRUE(stored().boolean(Settings::migration, false));
        // Read after the copy: the model starts with what was migrated.
        EXPECT_EQ(m->relayAddress(), c.after.contains("relay.url.v04") ? c.after.at("relay.url.v04") : "");
        EXPECT_EQ(m->shortcuts().size(), c.after.contains("shortcuts.v03") ? 1u : 0u);
        EXPECT_EQ(m->hardwareRoutes().size(), c.after.contains("hardware.v03") ? 1u : 0u);
        if (c.after.contains("hardware.v03")) {
            EXPECT_EQ(m->hardwareRoutes().front(), route);
        }
        // The older store itself is left as it was.
        if (c.older) {
            EXPECT_EQ(QSettings(olderFile, QSettings::IniFormat).allKeys().size(), static_cast<int>(c.older->size()));
        }
    }
}

TEST_F(ModelStartupTest, TheMigrationRunsOnce) {
    started(AppRole::client);  // no older store yet: still counts as done
    EXPECT_TRUE(stored().boolean(Settings::migration, false));
    QSettings(olderFile, QSettings::IniFormat).setValue("control.port", "49700");
    started(AppRole::client);
    EXPECT_FALSE(stored().contains(Settings::controlPort));

    // A model that is given no older store (tests, the screen renderer) leaves the flag alone.
    QFile::remove(settingsFile);
    model(AppRole::client);
    EXPECT_FALSE(stored().contains(Settings::migration));
}

// ---- Restore ----

TEST_F(ModelStartupTest, WhatTheRestoreBringsBackForEachRoleAndSwitch) {
    const Invitation saved("127.0.0.1", 49655, "ana", keyText(7), std::nullopt);
    struct Case {
        const char* what;
        AppRole role;
        std::optional<bool> autoConnect, startOnOpen;  // none: not stored
        bool invitationSaved;
        const char* remembered;  // "valid", "empty accounts", "garbage" or none
        std::vector<std::string> arguments;
        // Expected:
        bool invitationShown;
        bool configurationLoaded;
        bool centralStarts;
        bool policies;  // enabled and given their actions
    };
    const std::vector<Case> cases = {
        {"client, automatic connection", AppRole::client, true, {}, true, "valid", {"veltrano"}, true, false, false, true},
        {"client, waits", AppRole::client, false, {}, true, nullptr, {"veltrano"}, true, false, false, true},
        {"client, nothing saved", AppRole::client, true, {}, false, nullptr, {"veltrano"}, false, false, false, true},
        {"combined, central only", AppRole::combined, {}, {}, true, "valid", {"veltrano"}, true, true, true, true},
        {"combined, both", AppRole::combined, true, false, true, "valid", {"veltrano"}, true, true, true, true},
        {"server, neither switch", AppRole::server, false, false, true, "valid", {"veltrano"}, false, true, false, true},
        {"server, no accounts", AppRole::server, false, false, false, "empty accounts", {"veltrano"}, false, true, false, true},
        {"server, a file that is not a configuration", AppRole::server, true, true, false, "garbage", {"veltrano"}, false,
         false, false, true},
        {"preview renderer", AppRole::combined, true, true, true, "valid", {"veltrano", "--render-preview"}, false, false,
         false, false},
        {"device list", AppRole::combined, true, true, true, "valid", {"veltrano", "--list-audio"}, false, false, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((root / ("data-" + fresh())).string()));
        QFile::remove(settingsFile);
        {
            Settings settings(settingsFile);
            if (c.autoConnect) settings.setBoolean(Settings::autoConnect, *c.autoConnect);
            if (c.startOnOpen) settings.setBoolean(Settings::startCentralOnOpen, *c.startOnOpen);
        }
        if (c.invitationSaved) SavedAccess::saveValue(saved, invitationItem);
        else SavedAccess::remove(invitationItem);
        auto setup = configuration();
        if (c.remembered && std::string(c.remembered) == "empty accounts") setup.accounts.clear();
        if (c.remembered) remember(setup);
        if (c.remembered && std::string(c.remembered) == "garbage")
            writeFileAtomically(VeltranoModel::rememberedCentralPath(), "{\"port\": \"muitas\"}");

        auto m = started(c.role, c.arguments);
        const bool centralStarted = m->centralBusy() || m->centralRunning();  // the start is under way
        EXPECT_EQ(m->invitation().has_value(), c.invitationShown);
        if (c.invitationShown) {
            EXPECT_EQ(m->invitation(), saved);
            EXPECT_EQ(m->host(), "127.0.0.1");
            EXPECT_EQ(m->connectionPort(), "49655");
        } else {
            EXPECT_EQ(m->host(), "");
            EXPECT_EQ(m->connectionPort(), "49640");
        }
        EXPECT_EQ(m->configuration().has_value(), c.configurationLoaded);
        if (c.configurationLoaded) {
            EXPECT_EQ(nlohmann::json(*m->configuration()), nlohmann::json(setup));
            EXPECT_EQ(m->invitationUser(), setup.accounts.empty() ? "" : "ana");
            EXPECT_EQ(m->invitationPort(), std::to_string(setup.port));
        } else {
            EXPECT_EQ(m->invitationUser(), "");
            EXPECT_EQ(m->invitationPort(), "49640");
            EXPECT_EQ(m->centralStatus(), centralInitialStatus);
        }
        EXPECT_EQ(centralStarted, c.centralStarts);

        const bool automatic = c.autoConnect.value_or(false);
        const bool onOpen = c.startOnOpen.value_or(true);
        EXPECT_EQ(m->clientReconnect().enabled(), c.policies && automatic);
        EXPECT_EQ(m->serverReconnect().enabled(), c.policies && (automatic || onOpen));
        EXPECT_EQ(m->relayReconnect().enabled(), c.policies);
        for (auto* policy : {&m->clientReconnect(), &m->serverReconnect(), &m->relayReconnect()})
            EXPECT_EQ(static_cast<bool>(policy->connect), c.policies);
        EXPECT_EQ(static_cast<bool>(m->clientReconnect().waiting), c.policies);
        EXPECT_FALSE(m->serverReconnect().waiting);
        EXPECT_EQ(static_cast<bool>(m->relayReconnect().waiting), c.policies);
        if (!c.invitationShown || !automatic) {
            EXPECT_FALSE(m->joining() || m->connected());
        }
        stopCentral(*m);
    }
}

// The remembered central is taken only from a folder of this user, and only from a regular file:
// what someone else laid out (a link, a folder of theirs, a FIFO) starts nothing and holds nothing.
TEST_F(ModelStartupTest, ARememberedCentralNotOfThisUsersOwnIsNotStarted) {
    struct Case {
        const char* what;
        // Lays out "TOLV VELTRANO Servidor" at `folder`; false when this machine cannot (not root).
        std::function<bool(const std::filesystem::path& folder, const CentralConfiguration& setup)> layOut;
    };
    const Case cases[] = {
        {"the folder is a link",
         [&](const std::filesystem::path& folder, const CentralConfiguration& setup) {
             const auto elsewhere = root / ("elsewhere-" + fresh());
             std::filesystem::create_directories(elsewhere);
             saveConfiguration(setup, elsewhere / "central-auto.json");
             std::filesystem::create_directories(folder.parent_path());
             std::filesystem::create_symlink(elsewhere, folder);
             return true;
         }},
        {"the folder is someone else's",
         [&](const std::filesystem::path& folder, const CentralConfiguration& setup) {
             std::filesystem::create_directories(folder);
             saveConfiguration(setup, folder / "central-auto.json");
             return ::chown(folder.c_str(), 65534, 65534) == 0;  // only the superuser can give it away
         }},
        {"the file is a FIFO",
         [&](const std::filesystem::path& folder, const CentralConfiguration&) {
             std::filesystem::create_directories(folder);
             return ::mkfifo((folder / "central-auto.json").c_str(), 0600) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((root / ("data-" + fresh())).string()));
        const auto file = VeltranoModel::rememberedCentralPath();
        if (!c.layOut(file.parent_path(), configuration())) continue;

        // A start-up held by the FIFO is let go after a while, so that the case fails rather than hangs.
        std::atomic<bool> created = false, heldUp = false;
        std::thread release([&] {
            const auto deadline = std::chrono::steady_clock::now() + patience;
            while (!created && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
            if (created) return;
            heldUp = true;
            const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        });
        auto m = started(AppRole::server);
        created = true;
        release.join();
        EXPECT_FALSE(heldUp);
        EXPECT_FALSE(m->configuration().has_value());
        EXPECT_FALSE(m->centralBusy() || m->centralRunning());
        EXPECT_EQ(m->centralStatus(), centralInitialStatus);
    }
}

TEST_F(ModelStartupTest, TheRememberedCentralStartsAndAClientLogsIn) {
    const auto setup = configuration();
    remember(setup);
    auto m = started(AppRole::server);
    ASSERT_TRUE(settle([&] { return m->centralRunning() && !m->centralBusy(); })) << m->centralStatus();
    EXPECT_EQ(m->navigationTab(), 1);
    EXPECT_TRUE(joinCentral(setup.port, setup.accounts[1]));
    stopCentral(*m);
}

TEST_F(ModelStartupTest, AClientWithAutomaticConnectionJoinsAtCreation) {
    RunningCentral central(configuration());
    const Account& ana = central.accountOf("ana");
    SavedAccess::saveValue(Invitation("127.0.0.1", central.port(), "ana", ana.key, std::nullopt), invitationItem);
    stored().setBoolean(Settings::autoConnect, true);
    auto m = started(AppRole::client);
    EXPECT_TRUE(m->joining() || m->connected());
    // The join hops through the main thread: wait with its event loop turning.
    EXPECT_TRUE(settle([&] { return central.log.contains("ana conectado."); })) << m->status();
}

// ---- The reconnect policies' actions ----

TEST_F(ModelStartupTest, ACentralThatFailsIsStartedAgainByItsPolicy) {
    const auto setup = configuration();
    remember(setup);
    auto taken = std::make_unique<QTcpServer>();
    ASSERT_TRUE(taken->listen(QHostAddress::Any, setup.port));
    auto m = started(AppRole::server);
    ASSERT_TRUE(settle([&] { return !m->centralBusy(); }));
    EXPECT_FALSE(m->centralRunning());
    EXPECT_EQ(m->serverReconnect().attempts(), 1);

    taken.reset();  // the port is free again before the retry, 2 s later
    ASSERT_TRUE(settle([&] { return m->centralRunning(); })) << m->centralStatus();
    EXPECT_EQ(m->serverReconnect().attempts(), 0);
    EXPECT_TRUE(joinCentral(setup.port, setup.accounts[0]));
    stopCentral(*m);
}

// A relay that goes away is registered again when it is back: the wish to publish survives, the
// waiting text shows, and the relay's own policy restarts the host.
TEST_F(ModelStartupTest, ARelayThatRestartsIsRegisteredAgain) {
    RelayProcess relay(true);
    ASSERT_TRUE(relay.start());
    const auto setup = configuration();
    auto m = relayedServer(relay, setup);
    ASSERT_TRUE(m->internetRunning());
    EXPECT_EQ(relay.linesContaining("Central registrada"), 1);

    std::vector<std::string> statuses;
    QObject::connect(m.get(), &VeltranoModel::internetStatusChanged, m.get(),
                     [&] { statuses.push_back(m->internetStatus()); });
    const auto port = relay.port();
    ASSERT_EQ(relay.terminate(), 0);
    ASSERT_TRUE(settle([&] { return !m->internetRunning() && !statuses.empty() &&
                                    statuses.back() == "Ponte desconectada. Nova tentativa em 2 s…"; }));
    ASSERT_TRUE(relay.start(port));
    ASSERT_TRUE(settle([&] { return m->internetRunning(); })) << m->internetStatus();
    EXPECT_EQ(relay.linesContaining("Central registrada"), 1);  // in the relay's new run
    EXPECT_TRUE(m->remoteInvitations());

    m->stopInternet(false);
    stopCentral(*m);
}

// A relay that refuses the saved key says so through the retries the restore set up.
TEST_F(ModelStartupTest, ARelayThatRefusesTheSavedKeySaysSoWhileItRetries) {
    RelayProcess relay(false);
    ASSERT_TRUE(relay.start());
    RelayCredentials::save("outra-chave-que-a-ponte-nao-conhece-000", keyAccount);
    const auto setup = configuration();
    remember(setup);
    stored().setBoolean(Settings::relayWanted, true);
    stored().setText(Settings::relayURL, relay.url());
    auto m = started(AppRole::server);
    m->useRelayCredentialAccount(keyAccount);  // before the central's start comes back and loads the key
    const std::string refused =
        "A ponte recusou a chave administrativa. Confira a chave configurada na hospedagem. Nova tentativa em 2 s…";
    EXPECT_TRUE(settle([&] { return m->internetStatus() == refused; })) << m->internetStatus();
    EXPECT_GE(relay.linesContaining("token inválido"), 1);
    m->stopInternet(false);
    stopCentral(*m);
}

// Relayed participants come back with the relay: a participant that joined through it is joined
// again by its own policy once the relay is back.
TEST_F(ModelStartupTest, RelayedParticipantsJoinAgainWhenTheRelayIsBack) {
    RelayProcess relay(true);
    ASSERT_TRUE(relay.start());
    const auto setup = configuration();
    auto m = relayedServer(relay, setup);
    ASSERT_TRUE(m->internetRunning());

    const Invitation through("127.0.0.1", setup.port, "bia", setup.accounts[1].key,
                             RelayInvitation(relay.url(), relayJoinToken(relay.token())));
    SavedAccess::saveValue(through, invitationItem);
    stored().setBoolean(Settings::autoConnect, true);
    auto participant = started(AppRole::client);
    ASSERT_TRUE(settle([&] { return participant->connected(); })) << participant->status();

    const auto port = relay.port();
    ASSERT_EQ(relay.terminate(), 0);
    ASSERT_TRUE(settle([&] { return !participant->connected(); }));
    ASSERT_TRUE(relay.start(port));
    EXPECT_TRUE(runUntil([&] { return m->internetRunning() && participant->connected(); }, 60s))
        << participant->status() << " / " << m->internetStatus();
    EXPECT_GE(relay.linesContaining("ligado à central."), 1);  // in the relay's new run
    participant->leave("", false);
    m->stopInternet(false);
    stopCentral(*m);
}

TEST_F(ModelStartupTest, AClientWhoseCentralStopsWaitsAndJoinsAgain) {
    const auto setup = configuration();  // on a port that stays free while the central is down
    LogLines log;
    Central central([&](const std::string& line) { log.add(line); }, [](const std::string&) {});
    central.start(setup);
    const Account& ana = setup.accounts.front();
    SavedAccess::saveValue(Invitation("127.0.0.1", setup.port, "ana", ana.key, std::nullopt), invitationItem);
    stored().setBoolean(Settings::autoConnect, true);

    auto m = started(AppRole::client);
    std::vector<std::string> statuses;
    QObject::connect(m.get(), &VeltranoModel::statusChanged, m.get(), [&] { statuses.push_back(m->status()); });
    ASSERT_TRUE(settle([&] { return m->connected(); })) << m->status();

    central.stop();
    ASSERT_TRUE(settle([&] {
        return std::find(statuses.begin(), statuses.end(), "Conexão perdida. Nova tentativa em 2 s…") != statuses.end();
    })) << m->status();
    EXPECT_FALSE(m->connected());
    central.start(setup);
    EXPECT_TRUE(runUntil([&] { return m->connected(); }, 60s)) << m->status();
    EXPECT_EQ(log.count("ana conectado."), 2);
    m->leave("", false);
}

// A central that refuses the saved password gave an answer, not a lost connection: through the
// retries the restore set up the operator reads that the user or password was refused, and the
// sign-in form keeps why. Once the central is gone, a retry is a lost connection again.
TEST_F(ModelStartupTest, ASavedPasswordTheCentralRefusesIsSaidWhileItRetries) {
    auto setup = configuration();
    setup.passwordSalt = PasswordLogin::salt();
    setup.accounts.front().passwordKey = keyText(21);
    Central central([](const std::string&) {}, [](const std::string&) {});
    central.start(setup);
    Invitation saved("127.0.0.1", setup.port, "ana", keyText(22), std::nullopt);  // another password's key
    saved.passwordLogin = true;
    SavedAccess::saveValue(saved, invitationItem);
    stored().setBoolean(Settings::autoConnect, true);

    auto m = started(AppRole::client);
    std::vector<std::string> statuses;
    QObject::connect(m.get(), &VeltranoModel::statusChanged, m.get(), [&] { statuses.push_back(m->status()); });
    const auto said = [&](const std::string& text) { return std::find(statuses.begin(), statuses.end(), text) != statuses.end(); };
    const std::string refused = "A central recusou o usuário ou a senha.";
    // The refusal of the first attempt and the one its retry meets 2 s later.
    ASSERT_TRUE(settle([&] { return said(refused + " Nova tentativa em 4 s…"); })) << m->status();
    EXPECT_TRUE(said(refused + " Nova tentativa em 2 s…"));
    EXPECT_TRUE(std::none_of(statuses.begin(), statuses.end(), [](const std::string& s) { return s.starts_with("Conexão perdida"); }));
    EXPECT_EQ(m->signInFailure(), "Não foi possível entrar. Confira usuário, senha e se a central está disponível. " + refused);

    central.stop();
    ASSERT_TRUE(settle([&] { return said("Conexão perdida. Nova tentativa em 8 s…"); })) << m->status();
    EXPECT_EQ(m->signInFailure().find("recusou o usuário"), std::string::npos) << m->signInFailure();
    m->leave("", false);
}

// ---- Start at login ----

class StartAtLoginTest : public ModelStartupTest {
protected:
    std::filesystem::path entry(AppRole role) {
        return root / "config" / "autostart" / ("br.com.tolv.veltrano." + std::string(toString(role)) + ".desktop");
    }
};

TEST_F(StartAtLoginTest, TheEntryAppearsAndDisappears) {
    auto m = started(AppRole::server);
    EXPECT_FALSE(m->startAtLogin());
    m->setStartAtLogin(true);
    EXPECT_FALSE(std::filesystem::exists(entry(AppRole::server)));  // on the next turn of the event loop
    ASSERT_TRUE(settle([&] { return m->startAtLogin(); }));
    EXPECT_EQ(m->startupStatus(), VeltranoModel::startupEnabledText);
    EXPECT_TRUE(m->autoConnect());
    EXPECT_TRUE(stored().boolean(Settings::autoConnect, false));
    EXPECT_EQ(modeOf(entry(AppRole::server)), 0600u);
    const std::string text = readFile(entry(AppRole::server), 1 << 16);
    EXPECT_NE(text.find("Exec=\"" + QCoreApplication::applicationFilePath().toStdString() + "\"\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Name=TOLV VELTRANO Server\n"), std::string::npos) << text;

    // Read back at the next start; the property's setter is the same operation.
    auto again = started(AppRole::server);
    EXPECT_TRUE(again->startAtLogin());
    again->setProperty("startAtLogin", false);
    ASSERT_TRUE(settle([&] { return !again->startAtLogin(); }));
    EXPECT_FALSE(std::filesystem::exists(entry(AppRole::server)));
    EXPECT_EQ(again->startupStatus(), VeltranoModel::startupDisabledText);
    EXPECT_TRUE(again->autoConnect());  // turning it off leaves automatic connection on
    again->setStartAtLogin(false);      // nothing to remove is no error
    ASSERT_TRUE(settle([&] { return again->startupStatus() == VeltranoModel::startupDisabledText; }));
    stopCentral(*m);
    stopCentral(*again);
}

TEST_F(StartAtLoginTest, AClientHasNoSwitchAndEachRoleItsOwnEntry) {
    auto client = started(AppRole::client);
    client->setStartAtLogin(true);
    runUntil([] { return false; }, 200ms);
    EXPECT_FALSE(client->startAtLogin());
    EXPECT_EQ(client->startupStatus(), "");
    EXPECT_FALSE(client->autoConnect());
    EXPECT_FALSE(std::filesystem::exists(root / "config" / "autostart"));

    auto combined = started(AppRole::combined);
    combined->setStartAtLogin(true);
    ASSERT_TRUE(settle([&] { return combined->startAtLogin(); }));
    EXPECT_TRUE(std::filesystem::exists(entry(AppRole::combined)));
    EXPECT_FALSE(std::filesystem::exists(entry(AppRole::server)));
    EXPECT_FALSE(started(AppRole::server)->startAtLogin());
    stopCentral(*combined);
}

// The desktop's own start-up settings turned the entry off: only the user can turn it on there.
TEST_F(StartAtLoginTest, AnEntryTheDesktopTurnedOffNeedsTheUser) {
    for (const char* off : {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n"}) {
        SCOPED_TRACE(off);
        const auto own = LoginItem::forRole(AppRole::server);
        std::filesystem::create_directories(own.entry().parent_path());
        std::string text = own.text();
        text.replace(text.find("X-GNOME-Autostart-enabled=true\n"), 31, off);
        writeFileAtomically(own.entry(), text);
        auto m = started(AppRole::server);
        EXPECT_FALSE(m->startAtLogin());
        m->setStartAtLogin(true);
        ASSERT_TRUE(settle([&] { return !m->startupStatus().empty(); }));
        EXPECT_EQ(m->startupStatus(), VeltranoModel::startupApprovalText);
        EXPECT_FALSE(m->startAtLogin());
        EXPECT_EQ(readFile(own.entry(), 1 << 16), text);  // the desktop's choice stands
        m->setStartAtLogin(false);
        ASSERT_TRUE(settle([&] { return m->startupStatus() == VeltranoModel::startupDisabledText; }));
        EXPECT_FALSE(std::filesystem::exists(own.entry()));
        stopCentral(*m);
    }
}

TEST_F(StartAtLoginTest, AnEntryThatCannotBeWrittenIsReported) {
    writeFileAtomically(root / "config", "not a folder");
    auto m = started(AppRole::server);
    m->setStartAtLogin(true);
    ASSERT_TRUE(settle([&] { return !m->startupStatus().empty(); }));
    EXPECT_TRUE(m->startupStatus().starts_with("Não foi possível ativar o início com a sessão: ")) << m->startupStatus();
    EXPECT_FALSE(m->startAtLogin());
    EXPECT_FALSE(m->autoConnect());
    stopCentral(*m);
}

TEST(LoginItemTest, TheExecutableIsOneQuotedArgument) {
    struct Case {
        std::string path;
        std::string exec;
    };
    const Case cases[] = {
        {"/opt/veltrano/veltrano", R"(Exec="/opt/veltrano/veltrano")"},
        {"/home/ana/Meus Apps/veltrano", R"(Exec="/home/ana/Meus Apps/veltrano")"},
        {"/a/100%/b", R"(Exec="/a/100%%/b")"},
        {"/a/$HOME/`x`/\"q\"", R"(Exec="/a/\\$HOME/\\`x\\`/\\"q\\"")"},
        {"/a\\b", R"(Exec="/a\\\\b")"},
    };
    for (const auto& c : cases) {
        const std::string text = LoginItem("/tmp/x.desktop", c.path, "TOLV VELTRANO").text();
        EXPECT_NE(text.find("\n" + c.exec + "\n"), std::string::npos) << text;
    }
}

}  // namespace
