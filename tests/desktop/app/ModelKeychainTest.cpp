// How often the client asks the keychain for the saved invitation. A locked keyring answers every
// write with a password dialog that takes all input until it is dismissed, so a write may come only
// from the operator's own change; each case runs in a child process whose keychain is a stand-in
// that counts the writes and stores, refuses or holds them back.

#include <gtest/gtest.h>

#include <QTimer>

#include "app/VeltranoModel.h"
#include "client/SavedAccess.h"
#include "desktop/app/ModelFixture.h"
#include "desktop/app/PrivateKeyring.h"
#include "desktop/app/StandInSecretService.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

constexpr const char* refusedPrefix = "Não foi possível guardar no chaveiro do sistema: ";

class ModelKeychainTest : public ModelTest {
protected:
    StandInSecretService keychain;

    void SetUp() override { ASSERT_TRUE(keychain.serveOn(QDBusConnection::sessionBus())); }

    // A client as the application creates it, over a settings file of its own: its reconnect
    // policy retries with join().
    std::unique_ptr<VeltranoModel> client(const QString& name,
                                          std::chrono::milliseconds keychainLimit = VeltranoModel::keychainReadLimit) {
        VeltranoModel::Startup startup;
        startup.restores = true;
        startup.keychainLimit = keychainLimit;
        return std::make_unique<VeltranoModel>(AppRole::client, std::make_unique<Settings>(folder.filePath(name)),
                                               diagnostics, SavedAccess::invitationName, std::move(startup));
    }

    // An invitation to a port nobody listens on: every join fails at once and asks for a retry.
    static void offerUnreachable(VeltranoModel& m, std::uint16_t port) {
        m.setInvitation(Invitation("127.0.0.1", port, "ana", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", std::nullopt));
        m.setHost("127.0.0.1");
        m.setConnectionPort(std::to_string(port));
    }

    // Until the keychain has answered what the model asked of it (on a later turn of the loop).
    static void answered(const VeltranoModel& m) {
        ASSERT_TRUE(settle([&] { return !m.keychainBusy() && !m.readingKeychain(); }));
    }

    // Joins once the previous attempt is over; `automatic` as the reconnect policy's retry does.
    static void joinWhenIdle(VeltranoModel& m, bool automatic) {
        ASSERT_TRUE(settle([&] { return !m.joining(); }));
        if (automatic) m.clientReconnect().connect();
        else m.join();
    }

    static Invitation invitationOf(const std::string& user, std::uint16_t port) {
        return Invitation("127.0.0.1", port, user, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", std::nullopt);
    }

    // Until the keychain has answered every call asked for so far: the keychain library runs one
    // call at a time in the order asked, so a read of an item nobody saved (answered without a
    // prompt), asked after them, is answered after them.
    void untilEarlierCallsAnswered() {
        bool answered = false;
        QObject context;
        SavedAccess::readLater(SavedAccess::service(), "nothing-saved", std::chrono::seconds(20), context,
                               [&](SavedAccess::ReadAnswer) { answered = true; });
        ASSERT_TRUE(settle([&] { return answered; }));
    }
};

// Children, run on a private bus (see the tests below).

TEST_F(ModelKeychainTest, DISABLED_TheRestoreWaitsForALockedKeyringWithoutHoldingTheModelChild) {
    enum class Prompt { unlocked, cancelled, unanswered };
    struct Case {
        const char* what;
        Prompt prompt;
        bool importMeanwhile;  // the operator imports an invitation of their own while the prompt is up
        bool autoConnect;
    };
    const Case cases[] = {
        {"unlocked", Prompt::unlocked, false, true},
        {"unlocked, automatic connection off", Prompt::unlocked, false, false},
        {"cancelled", Prompt::cancelled, false, true},
        {"never answered", Prompt::unanswered, false, true},
        {"unlocked after the operator imported one", Prompt::unlocked, true, false},
    };
    const std::chrono::milliseconds shortLimit(1500);
    int caseNumber = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString settingsName = QString("case-%1.conf").arg(++caseNumber);
        Settings(folder.filePath(settingsName)).setBoolean(Settings::autoConnect, c.autoConnect);
        const std::uint16_t savedPort = freeCentralPort();
        keychain.answer = StandInSecretService::Answer::store;
        keychain.locked = false;
        SavedAccess::saveValue(invitationOf("ana", savedPort), SavedAccess::invitationName);
        keychain.locked = true;
        const int promptsBefore = keychain.prompts;
        const int readsBefore = keychain.secretsRead;

        // The creation returns with the prompt not even asked for yet, the status line saying why
        // nothing is there.
        const bool bounded = c.prompt == Prompt::unanswered;
        const auto m = client(settingsName, bounded ? shortLimit : VeltranoModel::keychainReadLimit);
        EXPECT_TRUE(m->readingKeychain());
        EXPECT_EQ(m->status(), VeltranoModel::keychainWaitingText);
        EXPECT_FALSE(m->invitation().has_value());
        ASSERT_TRUE(settle([&] { return keychain.prompts == promptsBefore + 1; })) << "no unlock prompt";
        // A busy machine can take longer than the short limit to bring the prompt up: by then the
        // bounded read may have given up, which is checked below.
        if (!bounded) {
            EXPECT_EQ(m->status(), VeltranoModel::keychainWaitingText);
        }

        const std::uint16_t importedPort = freeCentralPort();
        if (c.importMeanwhile) {
            const auto file = root / "convite-bia.veltrano.json";
            saveInvitation(invitationOf("bia", importedPort), file);
            m->chooseFile = [file](FileKind) { return std::optional<std::filesystem::path>(file); };
            m->loadInvitation();
            EXPECT_FALSE(m->readingKeychain());
        }

        if (bounded) {
            const std::string timedOut = std::string(VeltranoModel::savedInvitationUnreadText) +
                                         "o chaveiro não respondeu em 2 s (o pedido de desbloqueio ficou sem resposta).";
            ASSERT_TRUE(settle([&] { return m->status() == timedOut; })) << m->status();
            EXPECT_FALSE(m->readingKeychain());
        }
        // The operator answers the dialog (for the unanswered one: long after the model gave up).
        keychain.answerPrompt(c.prompt != Prompt::cancelled);
        if (c.prompt != Prompt::cancelled) {
            ASSERT_TRUE(settle([&] { return keychain.secretsRead == readsBefore + 1; }));
        }
        untilEarlierCallsAnswered();
        EXPECT_FALSE(m->readingKeychain());

        if (c.importMeanwhile) {
            EXPECT_EQ(m->invitation(), invitationOf("bia", importedPort));
            EXPECT_EQ(m->connectionPort(), std::to_string(importedPort));
            EXPECT_EQ(m->status(), "Convite de bia carregado.");
        } else if (c.prompt == Prompt::unlocked) {
            EXPECT_EQ(m->invitation(), invitationOf("ana", savedPort));
            EXPECT_EQ(m->host(), "127.0.0.1");
            EXPECT_EQ(m->connectionPort(), std::to_string(savedPort));
            // Joined at once with automatic connection on (the port is closed: the retry waits).
            EXPECT_EQ(m->clientReconnect().wanted(), c.autoConnect);
            if (!c.autoConnect) {
                EXPECT_EQ(m->status(), "Importe seu convite para entrar na central.");
            }
        } else {
            EXPECT_FALSE(m->invitation().has_value());
            EXPECT_FALSE(m->clientReconnect().wanted());
            // The keyring reports a cancelled prompt as no item: as on a first start.
            if (c.prompt == Prompt::cancelled) {
                EXPECT_EQ(m->status(), "Importe seu convite para entrar na central.");
            }
        }
        ASSERT_TRUE(settle([&] { return !m->joining(); }));
        m->leave("Desconectado.", false);
    }
}

TEST_F(ModelKeychainTest, DISABLED_OneWritePerChangeChild) {
    for (const auto answer : {StandInSecretService::Answer::store, StandInSecretService::Answer::refuse}) {
        const bool refused = answer == StandInSecretService::Answer::refuse;
        SCOPED_TRACE(refused ? "refused" : "stored");
        keychain.answer = answer;
        keychain.writes = 0;
        const auto m = client(refused ? "refused.conf" : "stored.conf");
        offerUnreachable(*m, freeCentralPort());

        m->setAutoConnect(true);
        answered(*m);
        EXPECT_EQ(keychain.writes, 1);
        if (refused) {
            EXPECT_TRUE(m->status().starts_with(refusedPrefix)) << m->status();
        } else {
            EXPECT_EQ(m->status(), "Importe seu convite para entrar na central.");
        }

        m->setAutoConnect(true);  // on while on, as start at login sets it: no change
        answered(*m);
        EXPECT_EQ(keychain.writes, 1);

        // The same invitation: neither the operator's join nor the retries after each failure ask.
        joinWhenIdle(*m, false);
        for (int retry = 0; retry < 3; ++retry) joinWhenIdle(*m, true);
        answered(*m);
        EXPECT_EQ(keychain.writes, 1);
        ASSERT_TRUE(settle([&] { return !m->joining(); }));
        EXPECT_FALSE(m->status().starts_with(refusedPrefix)) << m->status();

        // The operator joins another port: a new invitation, asked for once.
        m->setConnectionPort(std::to_string(freeCentralPort()));
        joinWhenIdle(*m, false);
        answered(*m);
        EXPECT_EQ(keychain.writes, 2);
        joinWhenIdle(*m, false);
        answered(*m);
        EXPECT_EQ(keychain.writes, 2);

        // A retry never asks, even for an address typed since.
        m->setConnectionPort(std::to_string(freeCentralPort()));
        joinWhenIdle(*m, true);
        answered(*m);
        EXPECT_EQ(keychain.writes, 2);

        // Turning the switch off asks nothing; on again, the invitation is offered once more.
        m->setAutoConnect(false);
        answered(*m);
        EXPECT_EQ(keychain.writes, 2);
        m->setAutoConnect(true);
        answered(*m);
        EXPECT_EQ(keychain.writes, 3);
        if (refused) {
            EXPECT_TRUE(m->status().starts_with(refusedPrefix)) << m->status();
        }
        ASSERT_TRUE(settle([&] { return !m->joining(); }));
        m->leave("Desconectado.", false);
    }
}

TEST_F(ModelKeychainTest, DISABLED_DisconnectDuringASlowWriteChild) {
    const auto m = client("settings.conf");
    offerUnreachable(*m, freeCentralPort());
    m->setAutoConnect(true);
    answered(*m);
    ASSERT_EQ(keychain.writes, 1);

    // A changed address is written at the join; the keyring keeps its dialog open meanwhile, and
    // the operator, who sees the attempt, clicks "Desconectar".
    m->setConnectionPort(std::to_string(freeCentralPort()));
    keychain.answer = StandInSecretService::Answer::holdBack;
    keychain.heldBack = [&] {
        QTimer::singleShot(0, m.get(), [&] {
            m->leave("Desconectado.", false);
            QTimer::singleShot(0, m.get(), [&] { keychain.release(); });
        });
    };
    m->join();
    // The attempt is under way at once: the dialog holds only the write.
    EXPECT_TRUE(m->joining());
    EXPECT_EQ(m->status(), "Conectando…");
    ASSERT_TRUE(settle([&] { return keychain.writes == 2; }));
    answered(*m);
    EXPECT_FALSE(m->joining());
    EXPECT_FALSE(m->connected());
    EXPECT_EQ(m->status(), "Desconectado.");
    EXPECT_FALSE(m->clientReconnect().wanted());
}

TEST_F(ModelKeychainTest, DISABLED_AWriteTheKeyringLeavesUnansweredIsGivenUpOnChild) {
    const std::string givenUp = "o chaveiro não respondeu em 2 s (o pedido de desbloqueio ficou sem resposta).";
    struct Case {
        const char* what;
        AppRole role;
        std::function<void(VeltranoModel&)> write;
        std::function<bool(const VeltranoModel&)> goesOn;  // what the write leaves standing at once
        std::function<std::string(const VeltranoModel&)> line;
        std::string said;
    };
    const Case cases[] = {
        {"the saved invitation", AppRole::client,
         [](VeltranoModel& m) {
             offerUnreachable(m, freeCentralPort());
             m.setAutoConnect(true);
         },
         [](const VeltranoModel& m) { return m.autoConnect(); }, [](const VeltranoModel& m) { return m.status(); },
         refusedPrefix + givenUp},
        {"the relay administrator key", AppRole::server,
         [](VeltranoModel& m) {
             m.setConfiguration(configuration());
             m.setCentralRunning(true);
             m.setRelayAddress("wss://127.0.0.1:9");
             m.setRelayHostToken(std::string(40, 'k'));
             m.toggleInternet();
         },
         [](const VeltranoModel& m) { return m.internetBusy(); },
         [](const VeltranoModel& m) { return m.internetStatus(); },
         "Não foi possível guardar a chave administrativa no chaveiro do sistema: " + givenUp},
    };
    int caseNumber = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VeltranoModel::Startup startup;
        startup.restores = true;
        startup.keychainLimit = std::chrono::milliseconds(1500);
        const auto m = std::make_unique<VeltranoModel>(
            c.role, std::make_unique<Settings>(folder.filePath(QString("write-%1.conf").arg(++caseNumber))), diagnostics,
            SavedAccess::invitationName, std::move(startup));
        answered(*m);
        // The keyring's password dialog comes up and stays: the operation goes on at once all the same.
        keychain.answer = StandInSecretService::Answer::holdBack;
        const int writes = keychain.writes;
        c.write(*m);
        EXPECT_TRUE(c.goesOn(*m));
        EXPECT_TRUE(m->keychainBusy());
        ASSERT_TRUE(settle([&] { return keychain.writes == writes + 1; }));
        answered(*m);
        EXPECT_EQ(c.line(*m), c.said);
        EXPECT_FALSE(m->internetBusy());

        // Answered long after: nothing more is said.
        keychain.release();
        untilEarlierCallsAnswered();
        EXPECT_EQ(c.line(*m), c.said);
        if (c.role == AppRole::server) m->stopInternet(false);
    }
}

}  // namespace

// A write of the saved invitation or the relay key that the keyring leaves unanswered holds nothing
// up and is given up on, which the status line says.
TEST(ModelKeychain, AWriteTheKeyringLeavesUnansweredIsGivenUpOn) {
    runOnPrivateBus("ModelKeychainTest.DISABLED_AWriteTheKeyringLeavesUnansweredIsGivenUpOnChild");
}

// The saved invitation in a keyring locked at start: the model is there at once and says it waits
// for the keyring; the invitation comes (and is joined) once the prompt is answered, a cancelled or
// unanswered prompt is said, and what the operator did meanwhile stands.
TEST(ModelKeychain, TheRestoreWaitsForALockedKeyringWithoutHoldingTheModel) {
    runOnPrivateBus("ModelKeychainTest.DISABLED_TheRestoreWaitsForALockedKeyringWithoutHoldingTheModelChild");
}

// A locked keyring is asked once per change of the invitation or of the switch, never by a retry;
// a refusal is shown once and not asked again until the operator changes something.
TEST(ModelKeychain, OneWritePerChangeOfTheInvitationOrTheSwitch) {
    runOnPrivateBus("ModelKeychainTest.DISABLED_OneWritePerChangeChild");
}

// A "Desconectar" while the keyring still holds the join's write is not undone when it answers.
TEST(ModelKeychain, DisconnectDuringASlowWriteHolds) {
    runOnPrivateBus("ModelKeychainTest.DISABLED_DisconnectDuringASlowWriteChild");
}
