// Invitations handed out by the model: the proposed file names, the invitation of each form, the
// file and the join link, and both kinds used against a real central, directly and through the real
// relay service.

#include <gtest/gtest.h>

#include <future>

#include "app/RelayCredentials.h"
#include "client/ConnectionCheck.h"
#include "client/SavedAccess.h"
#include "desktop/app/ModelFixture.h"
#include "network/FailureOf.h"
#include "network/relay/RelayProcess.h"
#include "protocol/Invitation.h"
#include "relay/RelayAddress.h"

using namespace veltrano;
using namespace veltrano::testing;
using namespace std::chrono_literals;

namespace {

constexpr const char* invalidText = "Configuração ou convite inválido.";
constexpr const char* portText = "Informe uma porta entre 1 e 65535.";
constexpr const char* hostText = "Use um IP ou nome de servidor, sem http://, caminho ou porta no endereço.";

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(InvitationFileNameTest, LettersMarksAndDigitsAreKeptEverythingElseIsOneDash) {
    struct Case {
        std::string user;
        std::string name;
    };
    const std::string decomposed = "e\u0301";  // a letter and its combining accent: one character
    const Case cases[] = {
        {"Ébano 7/b", "convite-Ébano-7-b.veltrano.json"},
        {"ana", "convite-ana.veltrano.json"},
        {"@#$%", "convite-----.veltrano.json"},
        {"../etc", "convite----etc.veltrano.json"},
        {"a\tb\nc", "convite-a-b-c.veltrano.json"},
        {"Jos" + decomposed, "convite-Jos" + decomposed + ".veltrano.json"},
        {"\U0001F399 som", "convite---som.veltrano.json"},     // a symbol outside the first plane: one dash
        {"Ⅻ٣ 李", "convite-Ⅻ٣-李.veltrano.json"},                // letter number, Arabic digit, ideograph
        {repeated("a", 100), "convite-" + repeated("a", 80) + ".veltrano.json"},
        {repeated(decomposed, 100), "convite-" + repeated(decomposed, 80) + ".veltrano.json"},
        {repeated("-", 90), "convite-" + repeated("-", 80) + ".veltrano.json"},
    };
    for (const auto& c : cases) EXPECT_EQ(VeltranoModel::invitationFileName(c.user), c.name) << c.user;
}

class ModelInvitationsTest : public ModelTest {
protected:
    // A server model with `setup` and a local invitation form for 127.0.0.1.
    std::unique_ptr<VeltranoModel> administrator(const CentralConfiguration& setup, AppRole role = AppRole::server) {
        auto m = model(role);
        m->setConfiguration(setup);
        m->setInvitationHost("127.0.0.1");
        m->setInvitationPort(std::to_string(setup.port));
        return m;
    }

    // An administrator's model whose central runs with `setup`.
    std::unique_ptr<VeltranoModel> running(const CentralConfiguration& setup) {
        auto m = administrator(setup, AppRole::server);
        m->setStartCentralOnOpen(false);
        m->toggleCentral();
        EXPECT_TRUE(settle([&] { return m->centralRunning(); })) << m->centralStatus();
        return m;
    }

    // Publishes the model's running central through `relay`; invitations go through it from now on.
    void publish(VeltranoModel& m, const RelayProcess& relay) {
        m.useRelayCredentialAccount(keyAccount);
        m.setRelayAddress(relay.url());
        m.setRelayHostToken(relay.token());
        m.toggleInternet();
        ASSERT_TRUE(settle([&] { return m.internetRunning(); })) << m.internetStatus();
        ASSERT_TRUE(m.remoteInvitations());
    }

    static void stop(VeltranoModel& m) {
        m.toggleCentral();
        ASSERT_TRUE(settle([&] { return !m.centralBusy(); }));
    }

    ~ModelInvitationsTest() override {
        try {
            SavedAccess::removeItem(RelayCredentials::service, keyAccount);
        } catch (const SavedAccessError&) {
        }
    }
    // The keychain is shared with every other test run: a relay key account of this test's own.
    const std::string keyAccount = "invitation-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();

    static ConnectionCheck check(const Invitation& invitation) {
        auto result = std::async(std::launch::async, [invitation] { return checkConnection(invitation); });
        EXPECT_TRUE(runUntilReady(result, patience));
        return result.get();
    }
};

TEST_F(ModelInvitationsTest, TheInvitationOfEachFormAndItsRefusals) {
    const auto setup = configuration();
    const Account& ana = setup.accounts.front();
    const auto local = localNetworkAddress();
    struct Case {
        const char* what;
        bool configured;
        std::string user;
        std::string host;
        std::string port;
        std::optional<Invitation> invitation;  // none: refused with `refusal`
        std::string refusal;
        std::string hostAfter;
    };
    const std::vector<Case> cases = {
        {"the typed address", true, "ana", " central.local ", "49650",
         Invitation("central.local", 49650, "ana", ana.key, std::nullopt), "", " central.local "},
        {"no configuration", false, "ana", "10.0.0.2", "49640", std::nullopt, invalidText, "10.0.0.2"},
        {"no such user", true, "Ana", "10.0.0.2", "49640", std::nullopt, invalidText, "10.0.0.2"},
        {"a port out of range", true, "ana", "10.0.0.2", "65536", std::nullopt, portText, "10.0.0.2"},
        {"a URL for a host", true, "ana", "http://10.0.0.2", "49640", std::nullopt, hostText, "http://10.0.0.2"},
        // A blank host takes this computer's address on the local network; without one the blank
        // host is refused.
        {"a blank host", true, "bia", " \t", "49640",
         local ? std::optional(Invitation(*local, 49640, "bia", setup.accounts[1].key, std::nullopt)) : std::nullopt,
         local ? "" : hostText, local.value_or(" \t")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = model(AppRole::server);
        if (c.configured) m->setConfiguration(setup);
        m->setInvitationHost(c.host);
        m->setInvitationPort(c.port);
        if (c.invitation) {
            EXPECT_EQ(m->makeInvitation(c.user), *c.invitation);
        } else {
            const auto [error, text] = failureOf([&] { m->makeInvitation(c.user); });
            EXPECT_EQ(text, c.refusal);
        }
        EXPECT_EQ(m->invitationHost(), c.hostAfter);
    }
}

TEST_F(ModelInvitationsTest, ExportWritesTheChosenFileOwnerOnly) {
    const auto setup = configuration();
    auto m = administrator(setup);
    std::vector<std::string> proposed;
    std::optional<std::filesystem::path> chosen = root / "entregue.json";
    m->saveFile = [&](const std::string& name, FileKind kind) {
        EXPECT_EQ(kind, FileKind::invitation);
        proposed.push_back(name);
        return chosen;
    };

    m->setInvitationUser("bia");
    m->exportInvitation();
    EXPECT_EQ(proposed, std::vector<std::string>{"convite-bia.veltrano.json"});
    EXPECT_EQ(m->centralStatus(), "Convite de bia salvo. Entregue apenas a esse participante.");
    EXPECT_EQ(loadInvitation(*chosen), m->makeInvitation("bia"));
    EXPECT_EQ(modeOf(*chosen), 0600u);
    EXPECT_EQ(readFile(*chosen, 1 << 16), prettyJson(nlohmann::json(m->makeInvitation("bia"))));

    // Cancelled: no text, no file.
    m->setCentralStatus("antes");
    chosen.reset();
    m->exportInvitation();
    EXPECT_EQ(m->centralStatus(), "antes");

    // A place that cannot be written, and a user who is not there: the reason, and no panel for the latter.
    chosen = root / "no such folder" / "x.json";
    m->exportInvitation();
    EXPECT_TRUE(m->centralStatus().starts_with("Não foi possível gravar o arquivo: ")) << m->centralStatus();
    EXPECT_FALSE(std::filesystem::exists(*chosen));
    proposed.clear();
    m->setInvitationUser("carla");
    m->exportInvitation();
    EXPECT_EQ(m->centralStatus(), invalidText);
    EXPECT_TRUE(proposed.empty());

    // A client hands out nothing.
    auto client = administrator(setup, AppRole::client);
    client->saveFile = m->saveFile;
    client->setInvitationUser("bia");
    client->exportInvitation();
    client->showQRCode("bia");
    EXPECT_TRUE(proposed.empty());
    EXPECT_FALSE(client->qrInvitation());
}

TEST_F(ModelInvitationsTest, TheJoinLinkCarriesTheInvitationAndAFailureKeepsTheLastOne) {
    const auto setup = configuration();
    auto m = administrator(setup, AppRole::combined);
    m->showQRCode("ana");
    ASSERT_TRUE(m->qrInvitation());
    EXPECT_EQ(m->qrInvitation()->user, "ana");
    EXPECT_TRUE(m->qrInvitation()->link.starts_with("dedadururaze://join?i=")) << m->qrInvitation()->link;
    EXPECT_EQ(InvitationLink::invitation(m->qrInvitation()->link), m->makeInvitation("ana"));

    const auto shown = m->qrInvitation();
    m->setInvitationPort("0");
    m->showQRCode("bia");
    EXPECT_EQ(m->qrInvitation(), shown);
    EXPECT_EQ(m->centralStatus(), portText);
    m->setRemoteInvitations(true);  // the relay host is not running
    m->setInvitationPort(std::to_string(setup.port));
    m->showQRCode("bia");
    EXPECT_EQ(m->qrInvitation(), shown);
    EXPECT_EQ(m->centralStatus(), VeltranoModel::relayInvitationRefusedText);
}

// An exported local invitation, and its join link, log in to the central the model runs.
TEST_F(ModelInvitationsTest, ALocalInvitationRoundTripsToTheCentral) {
    const auto setup = configuration();
    auto m = running(setup);

    const auto file = root / "convite.json";
    m->saveFile = [&](const std::string&, FileKind) { return std::optional(file); };
    m->setInvitationUser("ana");
    m->exportInvitation();
    const Invitation invitation = loadInvitation(file);
    EXPECT_EQ(check(invitation).protocolVersion, 7);
    EXPECT_EQ(check(InvitationLink::invitation(InvitationLink::url(invitation))).protocolVersion, 7);
    stop(*m);
}

// A relay invitation carries the relay's host and the central's port, whatever the form says, and
// reaches the central through the real relay service; two of the same user are identical.
TEST_F(ModelInvitationsTest, ARelayInvitationRoundTripsThroughTheRelay) {
    RelayProcess relay(true);
    ASSERT_TRUE(relay.start());
    const auto setup = configuration();
    auto m = running(setup);
    publish(*m, relay);

    m->setInvitationHost("192.168.99.99");
    m->setInvitationPort("1");
    const Invitation invitation = m->makeInvitation("bia");
    EXPECT_EQ(invitation, Invitation("127.0.0.1", setup.port, "bia", setup.accounts[1].key,
                                     RelayInvitation(relay.url(), relayJoinToken(relay.token()))));
    EXPECT_EQ(m->makeInvitation("bia"), invitation);
    m->showQRCode("bia");
    ASSERT_TRUE(m->qrInvitation());
    const Invitation linked = InvitationLink::invitation(m->qrInvitation()->link);
    EXPECT_EQ(linked, invitation);

    // Through the relay: it pairs the participant with the central.
    const int paired = relay.linesContaining("ligado à central.");
    EXPECT_EQ(check(linked).protocolVersion, 7);
    EXPECT_EQ(relay.linesContaining("ligado à central."), paired + 1);

    m->setRelayAddress("http://ponte.example");  // the address is read again at every invitation
    const auto [error, text] = failureOf([&] { m->makeInvitation("bia"); });
    EXPECT_EQ(text, relaySecureText);
    m->stopInternet(false);
    stop(*m);
}

// Both kinds, imported by a participant's model, join through the session's own join.
TEST_F(ModelInvitationsTest, BothKindsJoinThroughTheModel) {
    auto participant = model(AppRole::client);
    RelayProcess relay(true);
    ASSERT_TRUE(relay.start());
    const auto setup = configuration();
    auto m = running(setup);
    const Invitation local = m->makeInvitation("ana");
    publish(*m, relay);
    const Invitation relayed = m->makeInvitation("bia");
    for (const Invitation& invitation : {local, relayed}) {
        SCOPED_TRACE(invitation.user);
        participant->setInvitation(invitation);
        participant->setHost(invitation.host);
        participant->setConnectionPort(std::to_string(invitation.port));
        participant->join();
        EXPECT_TRUE(settle([&] { return participant->connected(); })) << participant->status();
        participant->leave("", false);
        ASSERT_TRUE(settle([&] { return !participant->connected() && !participant->joining(); }));
    }
    m->stopInternet(false);
    stop(*m);
}

}  // namespace
