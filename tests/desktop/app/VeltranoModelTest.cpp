/*
 * Drives the model through its public setters and save calls, then checks three places where the
 * effect must agree: the model's own getters, a settings file reopened from disk, and the keychain
 * item or exported log. The fixture supplies a temporary folder, a log and a keychain item name
 * for each test, so a model built later in the same test sees what an earlier one stored. Keychain
 * work finishes on the event loop, so tests wait for it before reading the item back. The last two
 * tests leave the model aside and check that queued callbacks are dropped once their owner has
 * restarted or been destroyed.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaProperty>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <fstream>
#include <functional>
#include <sstream>

#include "app/VeltranoModel.h"
#include "client/SavedAccess.h"
#include "network/EventLoopWait.h"
#include "Patience.h"
#include "network/WithoutKeychain.h"

using namespace veltrano;

namespace {

// Reads in binary mode so that comparisons are byte for byte. A file that cannot be opened gives
// an empty string rather than an error.
std::string contentsOf(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Gives equal invitations on each call, so a test can compare what it reads back from the keychain
// with a fresh sample.
Invitation sampleInvitation() {
    return Invitation("192.168.0.10", 49640, "ana", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", std::nullopt);
}

// GoogleTest builds a new fixture for each test, so the folder, the log and the item name start
// fresh. Members are initialised in the order declared and several are built from earlier ones:
// the folder must stay first, and blocker, unwritable and failure must keep their order.
class VeltranoModelTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    QString settingsFile = folder.filePath("settings.conf");
    std::filesystem::path root{folder.path().toStdString()};
    // Shared by the models that one test builds, so its log adds up across them; a test that
    // counts lines has to compare with an earlier count.
    Diagnostics diagnostics{root / "Veltrano Local" / "diagnostic.log"};

    // The keychain is shared with every other test run: an item name of this test's own.
    const std::string invitationItem =
        "invitation-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();

    // Each call opens the same settings file through a new Settings object. Calling it again
    // within a test therefore acts like a restart of the application with the stored values.
    std::unique_ptr<VeltranoModel> model(AppRole role) {
        return std::make_unique<VeltranoModel>(role, std::make_unique<Settings>(settingsFile), diagnostics, invitationItem);
    }
    // Reads through a Settings object separate from the model's, so an expectation on it checks
    // what was stored and not what the model holds in memory.
    Settings stored() { return Settings(settingsFile); }

    // Until the keychain has answered what the model asked of it (it answers on a later turn of the loop).
    static void keychainAnswered(const VeltranoModel& m) {
        // A failed ASSERT leaves only this helper; the calling test is marked as failed but still
        // runs on.
        ASSERT_TRUE(veltrano::testing::runUntil([&] { return !m.keychainBusy(); }, veltrano::testing::patience));
    }

    // A settings file inside `blocker`, which a test makes a file (no save reaches it, even as root)
    // or a folder again; and what a save that does not reach it says.
    const QString blocker = folder.filePath("blocked");
    const QString unwritable = blocker + "/settings.conf";
    // Must match the model's message character for character, path included, because tests compare
    // it for equality and also search the log for it.
    const std::string failure = "Não foi possível salvar as preferências em " + unwritable.toStdString() +
                                "; as mudanças valem só até o aplicativo fechar.";
};

// Pins the defaults of a first start, when the settings file does not exist yet. Other tests rely
// on some of them, such as the initial status text and the central starting on open.
TEST_F(VeltranoModelTest, InitialValuesWithoutStoredSettings) {
    const auto first = model(AppRole::combined);
    EXPECT_EQ(first->role(), AppRole::combined);
    EXPECT_EQ(first->navigationTab(), 0);
    EXPECT_TRUE(first->startCentralOnOpen());
    EXPECT_FALSE(first->autoConnect());
    EXPECT_EQ(first->inputChannel(), 1);
    EXPECT_EQ(first->outputChannel(), 0);
    EXPECT_EQ(first->inputDeviceUID(), "");
    EXPECT_EQ(first->outputDeviceUID(), "");
    EXPECT_EQ(first->connectionPort(), "49640");
    EXPECT_EQ(first->invitationPort(), "49640");
    EXPECT_EQ(first->controlPort(), "49641");
    EXPECT_EQ(first->status(), "Importe seu convite para entrar na central.");
    EXPECT_EQ(first->networkStatus(), "Importe um convite para testar o acesso à central.");
    EXPECT_EQ(first->internetStatus(), "Configure a ponte uma vez para disponibilizar sua central pela internet.");
    EXPECT_EQ(first->centralStatus(), "Crie sua central e defina os nomes dos usuários e grupos.");
    EXPECT_EQ(first->hardwareStatus(), "Configure as rotas e ative a ponte na central.");
    EXPECT_EQ(first->tallyStatus(), "Tally desligado.");
    EXPECT_EQ(first->serverName(), "Veltrano");
    EXPECT_EQ(first->lastSpeaker(), "\u2014");
    EXPECT_EQ(first->audioLevels(), AudioLevelSettings());
    EXPECT_FALSE(first->invitation().has_value());
    EXPECT_FALSE(first->configuration().has_value());
    EXPECT_TRUE(first->events().empty());

    // A token until the control server has stored one: two upper-case UUIDs, new at every start.
    const std::string token = first->controlToken();
    // 72 is two UUIDs of 36 characters each, without braces and with nothing between them; the two
    // substr calls below split them at position 36.
    ASSERT_EQ(token.size(), 72u);
    // Upper-casing must change nothing, which proves that the token holds no lower-case hex digit.
    EXPECT_EQ(QString::fromStdString(token).toUpper().toStdString(), token);
    EXPECT_FALSE(QUuid::fromString(QString::fromStdString(token.substr(0, 36))).isNull());
    EXPECT_FALSE(QUuid::fromString(QString::fromStdString(token.substr(36))).isNull());
    // The first model is still alive and has stored no token, so a second model on the same
    // settings file has to make its own.
    EXPECT_NE(model(AppRole::combined)->controlToken(), token);

    // Only the server role opens on tab 1; combined, checked above, and client open on tab 0.
    EXPECT_EQ(model(AppRole::server)->navigationTab(), 1);
    EXPECT_EQ(model(AppRole::client)->navigationTab(), 0);
}

TEST_F(VeltranoModelTest, StoredSettingsAreRead) {
    {
        // The inner scope destroys this writer before the model opens the same file.
        Settings settings = stored();
        settings.setBoolean(Settings::startCentralOnOpen, false);
        settings.setBoolean(Settings::autoConnect, true);
        settings.setText(Settings::inputDevice, "ci_mic");
        settings.setText(Settings::outputDevice, "ci_speaker");
        // Zero is out of range for an input channel: the model below reads it back as 1. An output
        // channel may be 0, which is its default.
        settings.setInteger(Settings::inputChannel, 0);
        settings.setInteger(Settings::outputChannel, 2);
        settings.setText(Settings::relayURL, "relay.example.net");
        // Even a one-character stored token is taken as it is; a new one is generated only when
        // none is stored.
        settings.setText(Settings::controlToken, "T");
    }
    const auto restored = model(AppRole::client);
    EXPECT_FALSE(restored->startCentralOnOpen());
    EXPECT_TRUE(restored->autoConnect());
    EXPECT_EQ(restored->inputDeviceUID(), "ci_mic");
    EXPECT_EQ(restored->outputDeviceUID(), "ci_speaker");
    EXPECT_EQ(restored->inputChannel(), 1);
    EXPECT_EQ(restored->outputChannel(), 2);
    EXPECT_EQ(restored->relayAddress(), "relay.example.net");
    EXPECT_EQ(restored->controlToken(), "T");
}

TEST_F(VeltranoModelTest, PublishedFieldsAreNotifyingProperties) {
    const auto shown = model(AppRole::combined);
    const QMetaObject* meta = shown->metaObject();
    for (const char* name : {"status", "events", "invitation", "autoConnect", "tallyStates", "configuration", "pages", "devices"}) {
        // indexOfProperty gives -1 for an unknown name. The ASSERT then ends the test before that
        // index is used to fetch a property.
        const int index = meta->indexOfProperty(name);
        ASSERT_GE(index, 0) << name;
        EXPECT_TRUE(meta->property(index).hasNotifySignal()) << name;
    }
    int changes = 0;
    QObject::connect(shown.get(), &VeltranoModel::statusChanged, [&] { ++changes; });
    shown->setStatus("Conectado.");
    EXPECT_EQ(changes, 1);
    // Reads through the property system instead of the getter, so the property must carry a
    // std::string for value to return the text.
    EXPECT_EQ(shown->property("status").value<std::string>(), "Conectado.");
}

TEST_F(VeltranoModelTest, SaveClientAudioWritesTheFourKeys) {
    const auto client = model(AppRole::client);
    client->setInputDeviceUID("ci_mic");
    // An empty device name must still be written. The checks below tell it from a missing key:
    // contains is true, and text returns the empty string instead of the fallback x.
    client->setOutputDeviceUID("");
    client->setInputChannel(2);
    client->setOutputChannel(16);
    client->saveClientAudio();
    const Settings settings = stored();
    EXPECT_EQ(settings.text(Settings::inputDevice, "x"), "ci_mic");
    EXPECT_TRUE(settings.contains(Settings::outputDevice));
    EXPECT_EQ(settings.text(Settings::outputDevice, "x"), "");
    EXPECT_EQ(settings.inputChannelValue(), 2);
    EXPECT_EQ(settings.outputChannelValue(), 16);
    // Saving the audio choice leaves the connection line as it was at the start.
    EXPECT_EQ(client->status(), "Importe seu convite para entrar na central.");
}

TEST_F(VeltranoModelTest, ObserversStoreTheSwitchesAndSetTheReconnectPolicies) {
    // The central starts on open by default, so the server policy has two reasons to be on here.
    // The steps below take them away one at a time, and it goes off only with the second.
    const auto combined = model(AppRole::combined);
    combined->setAutoConnect(true);
    EXPECT_TRUE(combined->clientReconnect().enabled());
    EXPECT_TRUE(combined->serverReconnect().enabled());
    // The fallback is the opposite of the expected value here and after switching off, so a key
    // that was never written would fail the check.
    EXPECT_TRUE(stored().boolean(Settings::autoConnect, false));

    combined->setAutoConnect(false);  // the central still starts on open
    EXPECT_FALSE(combined->clientReconnect().enabled());
    EXPECT_TRUE(combined->serverReconnect().enabled());
    EXPECT_FALSE(stored().boolean(Settings::autoConnect, true));

    combined->setStartCentralOnOpen(false);
    EXPECT_FALSE(combined->serverReconnect().enabled());
    EXPECT_FALSE(stored().startCentralOnOpenValue());
    EXPECT_FALSE(combined->relayReconnect().enabled());
}

TEST_F(VeltranoModelTest, AutoConnectStoresTheInvitationExceptOnAServer) {
    // Here stored means that the invitation is expected in the keychain; it hides the fixture's
    // method of the same name.
    struct Case {
        AppRole role;
        bool stored;
    };
    for (const Case& c : {Case{AppRole::client, true}, Case{AppRole::combined, true}, Case{AppRole::server, false}}) {
        // The cases share one item name, so what the client case saved would otherwise still be
        // there for the server case, which expects nothing.
        SavedAccess::remove(invitationItem);
        const auto m = model(c.role);
        m->setInvitation(sampleInvitation());
        m->setAutoConnect(true);
        // The keychain answers on a later turn of the loop, so reading the item before this wait
        // could miss a save still under way.
        keychainAnswered(*m);
        EXPECT_EQ(SavedAccess::readValue<Invitation>(invitationItem).has_value(), c.stored)
            << toString(c.role);
        // Storing the access as a side effect of the switch is silent: the connection line keeps
        // its initial text, unlike after an explicit save.
        EXPECT_EQ(m->status(), "Importe seu convite para entrar na central.");
        m->setAutoConnect(false);  // turning it off keeps the saved access
        EXPECT_EQ(SavedAccess::readValue<Invitation>(invitationItem).has_value(), c.stored);
    }
    SavedAccess::remove(invitationItem);
}

// An explicit save on a client goes to two places, preferences to the settings file and the
// invitation to the keychain. The success text is checked after the keychain has answered.
TEST_F(VeltranoModelTest, SaveCurrentSettingsOnAClient) {
    SavedAccess::remove(invitationItem);
    const auto client = model(AppRole::client);
    client->setInputChannel(4);
    client->setInvitation(sampleInvitation());
    client->saveCurrentSettings();
    keychainAnswered(*client);
    EXPECT_EQ(client->status(), "Preferências e acesso salvos neste computador.");
    EXPECT_EQ(stored().inputChannelValue(), 4);
    EXPECT_EQ(SavedAccess::readValue<Invitation>(invitationItem), sampleInvitation());
    SavedAccess::remove(invitationItem);
}

// Every write of the settings that does not reach the disk says so where the operator acted and in
// the log; none is shown as saved. The values are kept and written by the next save that works.
TEST_F(VeltranoModelTest, SettingsThatCannotBeWrittenAreNeverShownAsSaved) {
    std::ofstream(blocker.toStdString()) << "x";  // a file where the folder should be: fails for root too
    // Pairs an action that saves with the status line where its failure must appear, since each
    // page reports its own.
    struct Case {
        const char* what;
        AppRole role;
        std::function<void(VeltranoModel&)> act;
        std::function<std::string(VeltranoModel&)> shown;
    };
    const Case cases[] = {
        {"client preferences", AppRole::client,
         [](VeltranoModel& m) {
             m.setInputChannel(4);
             m.saveCurrentSettings();
         },
         [](VeltranoModel& m) { return m.status(); }},
        {"automatic connection", AppRole::client, [](VeltranoModel& m) { m.setAutoConnect(true); },
         [](VeltranoModel& m) { return m.startupStatus(); }},
        {"central on open", AppRole::server, [](VeltranoModel& m) { m.setStartCentralOnOpen(false); },
         [](VeltranoModel& m) { return m.startupStatus(); }},
        {"shortcuts", AppRole::client, [](VeltranoModel& m) { m.saveShortcuts(); },
         [](VeltranoModel& m) { return m.settingsStatus(); }},
        {"bridge routes", AppRole::server, [](VeltranoModel& m) { m.saveHardware(); },
         [](VeltranoModel& m) { return m.hardwareStatus(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built directly because the fixture's factory would use the writable settings file.
        VeltranoModel m(c.role, std::make_unique<Settings>(unwritable), diagnostics, invitationItem);
        c.act(m);
        EXPECT_EQ(c.shown(m), failure);
    }
    const auto exported = root / "exported.log";
    diagnostics.exportTo(exported);
    EXPECT_NE(contentsOf(exported).find(failure), std::string::npos);

    // Once the place is writable again, the next save writes what the failed one held, and the
    // failure is no longer shown.
    VeltranoModel client(AppRole::client, std::make_unique<Settings>(unwritable), diagnostics, invitationItem);
    client.setInputChannel(4);
    client.saveCurrentSettings();
    EXPECT_EQ(client.status(), failure);
    QFile::remove(blocker);
    ASSERT_TRUE(QDir().mkdir(blocker));
    // Saves through a different switch on purpose: the channel set to 4 during the failed save
    // must be written along with it, and the failure must leave the connection line too.
    client.setStartCentralOnOpen(false);
    EXPECT_EQ(client.status(), "");
    EXPECT_EQ(client.startupStatus(), "");
    EXPECT_EQ(Settings(unwritable).inputChannelValue(), 4);
}

// A failed save of levels, shortcuts or switches is said on the page that saved, never on the
// connection line; a burst of changes (a slider's every step saves) leaves one line in the log; the
// next save that works clears it.
TEST_F(VeltranoModelTest, AFailedSaveIsSaidOnItsPageOncePerBurstUntilASaveWorks) {
    struct Case {
        const char* what;
        AppRole role;
        // The step number makes successive calls differ: levels go to -1, -2 and so on, shortcuts
        // get a new name, and switches go off on odd steps and on on even ones.
        std::function<void(VeltranoModel&, int step)> change;
        std::function<std::string(VeltranoModel&)> page;
    };
    const Case cases[] = {
        {"levels", AppRole::client,
         [](VeltranoModel& m, int step) {
             auto levels = m.audioLevels();
             levels.outputDB = -step;
             m.setAudioLevels(levels);
         },
         [](VeltranoModel& m) { return m.levelsStatus(); }},
        {"shortcuts", AppRole::client,
         [](VeltranoModel& m, int step) {
             m.setShortcuts({ShortcutBinding{QUuid::createUuid(), "group", "Palco " + std::to_string(step), 0, 0, {}}});
             m.saveShortcuts();
         },
         [](VeltranoModel& m) { return m.settingsStatus(); }},
        {"automatic connection", AppRole::client, [](VeltranoModel& m, int step) { m.setAutoConnect(step % 2 == 0); },
         [](VeltranoModel& m) { return m.startupStatus(); }},
        {"central on open", AppRole::server, [](VeltranoModel& m, int step) { m.setStartCentralOnOpen(step % 2 == 0); },
         [](VeltranoModel& m) { return m.startupStatus(); }},
    };
    // Counts the failure lines in a fresh export of the whole log. The log is shared by all cases
    // and their text is identical, so callers must use the difference between two counts.
    const auto logged = [&] {
        const auto exported = root / "exported.log";
        diagnostics.exportTo(exported);
        const std::string log = contentsOf(exported);
        int count = 0;
        for (auto at = log.find(failure); at != std::string::npos; at = log.find(failure, at + 1)) ++count;
        return count;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case left a folder here holding its settings file. It has to go before a
        // plain file can take the same name.
        QDir(blocker).removeRecursively();
        std::ofstream(blocker.toStdString()) << "x";  // a file where the folder should be: fails for root too
        VeltranoModel m(c.role, std::make_unique<Settings>(unwritable), diagnostics, invitationItem);
        // The levels are kept per central and user (and no invitation is offered to the keychain).
        if (std::string(c.what) == "levels") m.setInvitation(sampleInvitation());
        // Taken after the setup, so the later comparison covers only what the twelve changes do.
        const std::string connectionLine = m.status();
        const int before = logged();
        for (int step = 1; step <= 12; ++step) c.change(m, step);
        EXPECT_EQ(c.page(m), failure);
        EXPECT_EQ(m.status(), connectionLine);
        // Twelve failed saves in a row add one line, not twelve; the model is new in each case, so
        // each case starts its own burst.
        EXPECT_EQ(logged() - before, 1);

        QFile::remove(blocker);
        ASSERT_TRUE(QDir().mkdir(blocker));
        // Step 13 is odd and turns the switches off after step 12 turned them on, so this is a
        // real change that has to be saved.
        c.change(m, 13);
        EXPECT_EQ(c.page(m), "");
    }
}

// Shortcuts whose text cannot be written are not claimed as saved.
TEST_F(VeltranoModelTest, ShortcutsThatCannotBeEncodedAreNotSaved) {
    const auto client = model(AppRole::client);
    // The byte 0xFF never occurs in valid UTF-8, so this name cannot be encoded as text.
    client->setShortcuts({ShortcutBinding{QUuid::createUuid(), "group", "Palco \xff", 0, 0, {}}});
    EXPECT_FALSE(client->saveShortcuts());
    EXPECT_EQ(client->settingsStatus(), VeltranoModel::shortcutsNotEncodedText);
    // A refused save must leave no key behind, not even an empty or partial one.
    EXPECT_FALSE(stored().contains(Settings::shortcuts));

    client->setShortcuts({ShortcutBinding{QUuid::createUuid(), "group", "Palco", 0, 0, {}}});
    EXPECT_TRUE(client->saveShortcuts());
    EXPECT_EQ(client->settingsStatus(), "");
    EXPECT_TRUE(stored().contains(Settings::shortcuts));
}

// Runs in a child process whose session bus leads nowhere (see below).
TEST_F(VeltranoModelTest, DISABLED_WithoutKeychainChild) {
    // GoogleTest skips names that begin with DISABLED_ unless told otherwise, so a normal run
    // leaves this body to the child process.
    const auto client = model(AppRole::client);
    client->setInvitation(sampleInvitation());
    client->setAutoConnect(true);
    keychainAnswered(*client);
    EXPECT_TRUE(client->status().starts_with("Não foi possível guardar no chaveiro do sistema: ")) << client->status();
    // The switch itself does not depend on the keychain: it stays on, is stored and keeps the
    // reconnect policy enabled even though the invitation was not saved.
    EXPECT_TRUE(client->autoConnect());
    EXPECT_TRUE(client->clientReconnect().enabled());
    EXPECT_TRUE(stored().boolean(Settings::autoConnect, false));

    // Clears the first failure, so the same text below can only come from the explicit save.
    client->setStatus("");
    client->saveCurrentSettings();
    keychainAnswered(*client);
    EXPECT_TRUE(client->status().starts_with("Não foi possível guardar no chaveiro do sistema: ")) << client->status();
}

// Automatic connection turned on while the keychain is unavailable must say so, not fail silently.
TEST_F(VeltranoModelTest, WithoutKeychainTheFailureIsShown) {
    // The child test is named by a string that the compiler cannot check, so renaming the suite or
    // that test means changing it here too.
    veltrano::testing::runWithoutKeychain("VeltranoModelTest.DISABLED_WithoutKeychainChild");
}

TEST_F(VeltranoModelTest, SaveCurrentSettingsOnACentralWritesTheChosenFileOnly) {
    const auto combined = model(AppRole::combined);
    combined->setInputChannel(5);
    std::vector<std::string> proposed;
    std::optional<std::filesystem::path> choice;
    // Takes the place of the file dialog. It captures choice by reference, so each later
    // assignment changes the next answer; while choice is empty it acts as a cancelled dialog.
    combined->saveFile = [&](const std::string& name, FileKind kind) {
        EXPECT_EQ(kind, FileKind::central);
        proposed.push_back(name);
        return choice;
    };

    combined->saveCurrentSettings();  // no configuration: nothing asked, nothing said
    EXPECT_TRUE(proposed.empty());

    auto configuration = CentralConfiguration::sample();
    combined->setConfiguration(configuration);
    combined->saveCurrentSettings();  // cancelled
    // One entry proves that the earlier call without a configuration did not ask, and that this
    // one asked once.
    EXPECT_EQ(proposed, std::vector<std::string>{"central.veltrano.json"});
    EXPECT_EQ(combined->centralStatus(), "Crie sua central e defina os nomes dos usuários e grupos.");

    choice = root / "minha central.veltrano.json";
    combined->saveCurrentSettings();
    EXPECT_EQ(combined->centralStatus(), "Configuração salva.");
    EXPECT_EQ(nlohmann::json(loadConfiguration(*choice)), nlohmann::json(configuration));
    // Saving to a chosen file also refreshes the remembered copy, which must be identical byte for
    // byte.
    EXPECT_EQ(contentsOf(VeltranoModel::rememberedCentralPath()), contentsOf(*choice));
    // The mask leaves just the nine read, write and execute bits, so a setgid or sticky bit on the
    // folder does not matter. The owner must have all three and everyone else none.
    EXPECT_EQ(std::filesystem::status(VeltranoModel::rememberedCentralPath().parent_path()).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_FALSE(stored().contains(Settings::inputChannel));  // no client preferences on this path

    // The parent folder does not exist and is not created by the save, so the write fails and the
    // reason follows the fixed prefix.
    choice = root / "missing folder" / "central.veltrano.json";
    combined->saveCurrentSettings();
    EXPECT_TRUE(combined->centralStatus().starts_with("Não foi possível gravar o arquivo: ")) << combined->centralStatus();
}

TEST_F(VeltranoModelTest, ExportDiagnostics) {
    const auto m = model(AppRole::client);
    std::optional<std::filesystem::path> choice;
    std::string proposed;
    m->saveFile = [&](const std::string& name, FileKind kind) {
        EXPECT_EQ(kind, FileKind::diagnostic);
        proposed = name;
        return choice;
    };
    m->exportDiagnostics();
    EXPECT_EQ(proposed, "veltrano-diagnostico.log");
    // With choice still empty the dialog counts as cancelled, and a cancelled export says nothing.
    EXPECT_EQ(m->settingsStatus(), "");

    choice = root / "veltrano-diagnostico.log";
    m->exportDiagnostics();
    EXPECT_EQ(m->settingsStatus(), "Diagnóstico exportado.");
    // With nothing logged, the export still writes one line saying so instead of an empty file.
    EXPECT_EQ(contentsOf(*choice), "Nenhum evento registrado.\n");

    choice = root / "missing folder" / "x.log";
    m->exportDiagnostics();
    EXPECT_NE(m->settingsStatus(), "Diagnóstico exportado.");
}

TEST_F(VeltranoModelTest, EventsKeepTheNewestHundredAndReachTheLog) {
    const auto m = model(AppRole::server);
    for (int i = 1; i <= 150; ++i) m->appendEvent("linha " + std::to_string(i));
    // Of 150 lines the first 50 are dropped, so the list runs from linha 51 to linha 150, oldest
    // first.
    ASSERT_EQ(m->events().size(), 100u);
    EXPECT_EQ(m->events().front(), "linha 51");
    EXPECT_EQ(m->events().back(), "linha 150");

    const auto exported = root / "events.log";
    diagnostics.exportTo(exported);
    const std::string log = contentsOf(exported);
    // The log is not cut to a hundred lines, so the first is still there. The newline in the
    // search text keeps linha 1 from matching linha 10 or linha 150.
    EXPECT_NE(log.find("Z linha 1\n"), std::string::npos);
    EXPECT_NE(log.find("Z linha 150\n"), std::string::npos);
}

// An owner of one service start, as the model is.
class Owner : public QObject {
public:
    // Callbacks are given a pointer to this member, and renewing it makes those created earlier
    // stale.
    Generation generation;
    std::vector<std::string> received;
};

// Handles what is already queued and does not wait for later arrivals, so callers must have made
// their calls first. Several rounds let a handled event queue another.
void waitForQueuedCalls() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

TEST(GenerationTest, ResultsOfAnOlderStartAreDropped) {
    Owner owner;
    const auto first = onOwnerThreadIfCurrent<std::string>(
        &owner, &Owner::generation, [](Owner& self, std::string text) { self.received.push_back(text); });
    first("a");
    // Delivers the first result before the renewal; otherwise it would still be queued when its
    // start becomes outdated.
    waitForQueuedCalls();
    owner.generation.renew();
    const auto second = onOwnerThreadIfCurrent<std::string>(
        &owner, &Owner::generation, [](Owner& self, std::string text) { self.received.push_back(text); });
    // Calls from a foreign thread must still run on the owner's thread. The join makes sure that
    // both calls have been made before the queue is processed, and that the captured references
    // stay valid.
    std::thread([&] {
        first("stale, from another thread");
        second("b, from another thread");
    }).join();
    // The stale callback is also tried from the owner's own thread, where it must be dropped just
    // the same.
    first("stale");
    waitForQueuedCalls();
    EXPECT_EQ(owner.received, (std::vector<std::string>{"a", "b, from another thread"}));
}

TEST(GenerationTest, NothingReachesAnOwnerThatIsGone) {
    int calls = 0;
    // Declared outside the inner scope so that it outlives the owner and can be called once more
    // after the owner is gone.
    std::function<void()> callback;
    {
        Owner owner;
        callback = onOwnerThread<>(&owner, [&calls](Owner&) { ++calls; });
        callback();  // queued, then the owner goes before it runs
    }
    callback();
    waitForQueuedCalls();
    // Zero covers both cases: the call queued while the owner lived and the one made after its
    // destruction. The counter lives outside the owner, so it can still be read here.
    EXPECT_EQ(calls, 0);
}

}  // namespace
