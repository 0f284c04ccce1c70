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
    std::unique_ptr<VeltranoModel> client(const QString& name) {
        VeltranoModel::Startup startup;
        startup.restores = true;
        return std::make_unique<VeltranoModel>(AppRole::client, std::make_unique<Settings>(folder.filePath(name)),
                                               diagnostics, SavedAccess::invitationName, std::move(startup));
    }

    // An invitation to a port nobody listens on: every join fails at once and asks for a retry.
    static void offerUnreachable(VeltranoModel& m, std::uint16_t port) {
        m.setInvitation(Invitation("127.0.0.1", port, "ana", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", std::nullopt));
        m.setHost("127.0.0.1");
        m.setConnectionPort(std::to_string(port));
    }

    // Joins once the previous attempt is over; `automatic` as the reconnect policy's retry does.
    static void joinWhenIdle(VeltranoModel& m, bool automatic) {
        ASSERT_TRUE(settle([&] { return !m.joining(); }));
        if (automatic) m.clientReconnect().connect();
        else m.join();
    }
};

// Children, run on a private bus (see the tests below).

TEST_F(ModelKeychainTest, DISABLED_OneWritePerChangeChild) {
    for (const auto answer : {StandInSecretService::Answer::store, StandInSecretService::Answer::refuse}) {
        const bool refused = answer == StandInSecretService::Answer::refuse;
        SCOPED_TRACE(refused ? "refused" : "stored");
        keychain.answer = answer;
        keychain.writes = 0;
        const auto m = client(refused ? "refused.conf" : "stored.conf");
        offerUnreachable(*m, freeCentralPort());

        m->setAutoConnect(true);
        EXPECT_EQ(keychain.writes, 1);
        if (refused) {
            EXPECT_TRUE(m->status().starts_with(refusedPrefix)) << m->status();
        } else {
            EXPECT_EQ(m->status(), "Importe seu convite para entrar na central.");
        }

        m->setAutoConnect(true);  // on while on, as start at login sets it: no change
        EXPECT_EQ(keychain.writes, 1);

        // The same invitation: neither the operator's join nor the retries after each failure ask.
        joinWhenIdle(*m, false);
        for (int retry = 0; retry < 3; ++retry) joinWhenIdle(*m, true);
        EXPECT_EQ(keychain.writes, 1);
        ASSERT_TRUE(settle([&] { return !m->joining(); }));
        EXPECT_FALSE(m->status().starts_with(refusedPrefix)) << m->status();

        // The operator joins another port: a new invitation, asked for once.
        m->setConnectionPort(std::to_string(freeCentralPort()));
        joinWhenIdle(*m, false);
        EXPECT_EQ(keychain.writes, 2);
        joinWhenIdle(*m, false);
        EXPECT_EQ(keychain.writes, 2);

        // A retry never asks, even for an address typed since.
        m->setConnectionPort(std::to_string(freeCentralPort()));
        joinWhenIdle(*m, true);
        EXPECT_EQ(keychain.writes, 2);

        // Turning the switch off asks nothing; on again, the invitation is offered once more.
        m->setAutoConnect(false);
        EXPECT_EQ(keychain.writes, 2);
        m->setAutoConnect(true);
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
    ASSERT_EQ(keychain.writes, 1);

    // A changed address is written at the join; the keyring keeps its dialog open meanwhile, and
    // the operator, who sees the attempt, clicks "Desconectar".
    m->setConnectionPort(std::to_string(freeCentralPort()));
    keychain.answer = StandInSecretService::Answer::holdBack;
    bool attemptShown = false;
    keychain.heldBack = [&] {
        attemptShown = m->joining() && m->status() == "Conectando…";
        QTimer::singleShot(0, m.get(), [&] {
            m->leave("Desconectado.", false);
            QTimer::singleShot(0, m.get(), [&] { keychain.release(); });
        });
    };
    m->join();
    EXPECT_EQ(keychain.writes, 2);
    EXPECT_TRUE(attemptShown);
    EXPECT_FALSE(m->joining());
    EXPECT_FALSE(m->connected());
    EXPECT_EQ(m->status(), "Desconectado.");
    EXPECT_FALSE(m->clientReconnect().wanted());
}

}  // namespace

// A locked keyring is asked once per change of the invitation or of the switch, never by a retry;
// a refusal is shown once and not asked again until the operator changes something.
TEST(ModelKeychain, OneWritePerChangeOfTheInvitationOrTheSwitch) {
    runOnPrivateBus("ModelKeychainTest.DISABLED_OneWritePerChangeChild");
}

// A "Desconectar" while the keyring still holds the join's write is not undone when it answers.
TEST(ModelKeychain, DisconnectDuringASlowWriteHolds) {
    runOnPrivateBus("ModelKeychainTest.DISABLED_DisconnectDuringASlowWriteChild");
}
