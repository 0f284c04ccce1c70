/*
 * Opens client sessions against a scripted central, and in one test through a fake relay, and
 * checks the login sent, the session returned and how failed attempts end. Typically the central
 * is told its reply first, startSession then connects, logs in and judges that reply, and the
 * central's result shows the request it read and whether the client hung up. A successful session
 * owns an open wire, so a test that expects the end of the connection must close it. Attempts that
 * should be cut short run with stretched limits, so finishing early proves that no timer ended
 * them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

#include "network/client/ScriptedCentral.h"  // first: see there
#include "network/relay/FakeRelay.h"

#include "protocol/AudioPackets.h"
#include "network/FailureOf.h"
#include "network/client/ReferenceTimer.h"
#include "client/Connection.h"
#include "client/PasswordLogin.h"
#include "relay/RelaySocket.h"
#include "protocol/VeltranoError.h"

using namespace veltrano;
using namespace veltrano::testing;
using namespace std::chrono_literals;

namespace {

// Limits no attempt here reaches unless the thing under test fails: an attempt that ends before its
// stretched limit was due was ended by what the test did, however slow the machine.
constexpr StartLimits stretched{patience * 2, patience * 2};

// The plain login and the password login use different keys, so presenting the wrong one of the
// two fails the handshake instead of passing unnoticed.
const std::string anaKey = keyText(1);
const std::string anaPasswordKey = keyText(2);
const std::string passwordIdentity = std::string(PasswordLogin::identityPrefix) + "ana";

// An absent flag and false both select the plain key, but they are not the same invitation: the
// login must carry the flag exactly as it was given, absent or false.
Invitation invitationFor(std::uint16_t port, std::optional<bool> passwordLogin = std::nullopt) {
    Invitation invitation("127.0.0.1", port, "ana", passwordLogin.value_or(false) ? anaPasswordKey : anaKey, std::nullopt);
    invitation.passwordLogin = passwordLogin;
    return invitation;
}

// Only the version varies. The other fields are filled, some with accented text, so that comparing
// the whole welcome also checks that they survive the transport.
Message welcomeOf(std::optional<std::int64_t> version) {
    Message welcome("welcome");
    welcome.serverName = "Estúdio A";
    welcome.protocolVersion = version;
    welcome.codecs = std::vector<std::string>{"opus48", "opus24"};
    welcome.displayName = "Ana Câmera 1";
    welcome.permissions = std::map<std::string, Membership>{{"Direção", {true, true}}, {"Som", {true, false}}};
    welcome.users = std::vector<std::string>{"bruno"};
    welcome.online = std::vector<std::string>{"ana", "bruno"};
    welcome.abbreviations = std::map<std::string, std::string>{{"Direção", "DIR"}};
    welcome.admin = false;
    welcome.lockChannels = true;
    welcome.tally = "preview";
    return welcome;
}

// Without a text the error field stays absent. The type can be changed to show that a refusal is
// not tied to the type "error".
Message errorReply(std::optional<std::string> text, const char* type = "error") {
    Message reply(type);
    reply.error = std::move(text);
    return reply;
}

TEST(ConnectionTest, LogsInWithTheInvitationsIdentityAndReturnsTheWelcome) {
    struct Case {
        std::optional<bool> passwordLogin;
        bool offerOpus;
    };
    // The flag is tried absent, false and true. Opus is offered and withheld for both the absent
    // flag and the password login, to show that the two choices do not affect each other.
    const Case cases[] = {{std::nullopt, true}, {std::nullopt, false}, {false, true}, {true, true}, {true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.passwordLogin.has_value()) + std::to_string(c.passwordLogin.value_or(false)) +
                     std::to_string(c.offerOpus));
        // The central knows only the identity this invitation must present.
        const bool byPassword = c.passwordLogin.value_or(false);
        // The prefix belongs to the handshake only. With a password login the central knows the
        // prefixed name, while the login message below must still say "ana".
        ScriptedCentral central({{byPassword ? passwordIdentity : "ana", byPassword ? anaPasswordKey : anaKey}});
        const Message welcome = welcomeOf(7);
        central.serve(welcome);

        auto session = startSession(invitationFor(central.port(), c.passwordLogin), c.offerOpus);
        EXPECT_EQ(session.welcome, welcome);
        EXPECT_EQ(session.protocolVersion, 7);

        Message expected("login");
        expected.user = "ana";  // the plain name, whatever the identity
        expected.key = byPassword ? anaPasswordKey : anaKey;
        expected.passwordLogin = c.passwordLogin;
        expected.protocolVersion = 7;
        // Codecs are offered only if the caller asks for them and this machine can code Opus.
        // Otherwise the field has to be absent.
        if (c.offerOpus && opusCoding().opusAvailable()) expected.codecs = std::vector<std::string>{"opus48", "opus24"};
        // The session would keep the connection open, so it is closed before the result is asked
        // for; only then can the central report that the client ended it.
        session.wire->close();
        const auto served = central.result();
        EXPECT_EQ(served.request, expected);
        EXPECT_TRUE(served.clientEnded);
    }
}

TEST(ConnectionTest, TheSessionWireStaysOpenAfterTheWelcome) {
    ScriptedCentral central({{"ana", anaKey}});
    central.serve(welcomeOf(7));
    auto session = startSession(invitationFor(central.port()), true);
    // The session is still in scope here, so nothing but the client's own code could close the
    // wire during this half second.
    EXPECT_FALSE(central.result(500ms).clientEnded);
}

TEST(ConnectionTest, AHandshakeWithTheWrongIdentityOrKeyFails) {
    struct Case {
        std::pair<std::string, std::string> account;  // what the central holds
        std::optional<bool> passwordLogin;           // what the client presents
        std::string key;
    };
    // Each row changes one thing. In the first two the keys agree and only the prefix is on the
    // wrong side; in the third the identity agrees and the key does not.
    const Case cases[] = {
        {{passwordIdentity, anaKey}, std::nullopt, anaKey},  // a plain invitation never presents the prefix
        {{"ana", anaPasswordKey}, true, anaPasswordKey},     // a password login always does
        {{"ana", keyText(9)}, std::nullopt, anaKey},         // same identity, another key
    };
    for (const auto& c : cases) {
        ScriptedCentral central({c.account});
        central.serve(welcomeOf(7));
        Invitation invitation = invitationFor(central.port(), c.passwordLogin);
        // Replaces the key that invitationFor chose from the flag, so the row alone decides what
        // is presented.
        invitation.key = c.key;
        const auto started = std::chrono::steady_clock::now();
        const auto [error, text] = failureOf([&] { startSession(invitation, true, {}, stretched); });
        EXPECT_NE(error, VeltranoError::rejected) << text;
        // The refused handshake ended it, not the welcome timer.
        EXPECT_LT(std::chrono::steady_clock::now() - started, stretched.welcome);
        // A login message travels only after the handshake, so the central must have read none.
        EXPECT_FALSE(central.result(1s).request.has_value());
    }
}

TEST(ConnectionTest, RefusalsCarryTheCentralsTextAndCloseTheConnection) {
    struct Case {
        Message reply;
        std::string text;
    };
    // Any reply but a welcome counts as a refusal, even an acknowledgement or a probe result. Its
    // own text is used if it has one, otherwise the default "Acesso recusado.".
    const Case cases[] = {
        {errorReply("Usuário ou chave inválidos."), "Usuário ou chave inválidos."},
        {errorReply("Acesso recusado."), "Acesso recusado."},
        {errorReply(std::nullopt), "Acesso recusado."},
        {errorReply(std::nullopt, "ack"), "Acesso recusado."},
        {errorReply("Sessão já aberta em outro computador.", "probeResult"), "Sessão já aberta em outro computador."},
    };
    for (const auto& c : cases) {
        ScriptedCentral central({{"ana", anaKey}});
        central.serve(c.reply);
        const auto [error, text] = failureOf([&] { startSession(invitationFor(central.port()), true); });
        EXPECT_EQ(error, VeltranoError::rejected);
        EXPECT_EQ(text, c.text);
        EXPECT_TRUE(central.result().clientEnded) << c.text;
    }
}

TEST(ConnectionTest, LoginLeavesClosingToItsCaller) {
    ScriptedCentral central({{"ana", anaKey}});
    central.serve(errorReply("Acesso recusado."));
    const auto invitation = invitationFor(central.port());
    // Uses the two steps separately, because startSession would close the wire itself when the
    // login is refused.
    auto wire = connect(invitation);
    EXPECT_THROW(login(invitation, *wire, true), NetworkFailure);
    // The wire is still held by this test, so the connection must be open although login has
    // thrown.
    EXPECT_FALSE(central.result(300ms).clientEnded);
}

TEST(ConnectionTest, CentralsWithoutAUsableProtocolVersionAreRefused) {
    struct Case {
        std::optional<std::int64_t> version;
        bool accepted;
    };
    // The lowest usable version is 3. There is no upper limit: 9 is accepted although the client
    // itself announces 7.
    const Case cases[] = {{std::nullopt, false}, {0, false}, {2, false}, {-7, false}, {3, true}, {4, true}, {7, true}, {9, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version ? std::to_string(*c.version) : "none");
        ScriptedCentral central({{"ana", anaKey}});
        central.serve(welcomeOf(c.version));
        if (c.accepted) {
            auto session = startSession(invitationFor(central.port()), true);
            // The session keeps the central's number as it was sent, so 9 stays 9 and is not
            // lowered to the client's own version.
            EXPECT_EQ(session.protocolVersion, c.version);
            session.wire->close();
        } else {
            const auto [error, text] = failureOf([&] { startSession(invitationFor(central.port()), true); });
            EXPECT_EQ(error, VeltranoError::rejected);
            EXPECT_EQ(text, "Atualize o aplicativo da central para a versão 0.3 antes de conectar.");
        }
        // Holds for both branches: the refused attempt closed its wire by itself, and the accepted
        // one was closed just above.
        EXPECT_TRUE(central.result().clientEnded);
    }
}

TEST(ConnectionTest, UnusableInvitationsOpenNothing) {
    ScriptedCentral central({{"ana", anaKey}});
    struct Case {
        Invitation invitation;
        VeltranoError error;
        std::string text;
    };
    auto with = [&](auto change) {
        Invitation invitation = invitationFor(central.port());
        change(invitation);
        return invitation;
    };
    // A key of 31 bytes and a key with a line break in the middle are both refused; the break is
    // not stripped. The relay with a token of 31 characters fails on the token, while the last two
    // have 64 characters, so only their address can be at fault: one lacks TLS and the other has a
    // path.
    const Case cases[] = {
        {with([](Invitation& i) { i.host.clear(); }), VeltranoError::invalidConfiguration, "Configuração ou convite inválido."},
        {with([](Invitation& i) { i.port = 0; }), VeltranoError::invalidConfiguration, "Configuração ou convite inválido."},
        {with([](Invitation& i) { i.key = base64Encode(Bytes(31, 1)); }), VeltranoError::invalidConfiguration, "Configuração ou convite inválido."},
        {with([](Invitation& i) { i.key = anaKey.substr(0, 20) + "\n" + anaKey.substr(20); }), VeltranoError::invalidConfiguration, "Configuração ou convite inválido."},
        {with([](Invitation& i) { i.relay = RelayInvitation("wss://ponte.example", std::string(31, 't')); }),
         VeltranoError::invalidConfiguration, "Configuração ou convite inválido."},
        {with([](Invitation& i) { i.relay = RelayInvitation("http://ponte.example", std::string(64, 't')); }),
         VeltranoError::rejected, "A ponte na internet precisa de HTTPS/WSS com certificado válido."},
        {with([](Invitation& i) { i.relay = RelayInvitation("https://ponte.example/veltrano", std::string(64, 't')); }),
         VeltranoError::rejected, "Informe o endereço HTTPS da ponte, sem caminho ou credenciais."},
    };
    for (const auto& c : cases) {
        const auto [error, text] = failureOf([&] { startSession(c.invitation, true); });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(text, c.text);
    }
    // The central is listening on the port in these invitations, so a connection opened before the
    // checks would be seen here.
    EXPECT_FALSE(central.connectionArrives(300ms));
}

TEST(ConnectionTest, AStopRequestEndsAPendingLogin) {
    ScriptedCentral central({{"ana", anaKey}});
    central.serve(std::nullopt);  // accepts, reads the login, never answers
    std::stop_source stop;
    // Declared after the central and the stop source it refers to, so it is joined before either
    // is destroyed.
    std::jthread stopper([&] {
        // The login has reached the central, which keeps it unanswered.
        central.requestArrives();
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto [error, text] =
        failureOf([&] { startSession(invitationFor(central.port()), true, stop.get_token(), stretched); });
    EXPECT_EQ(error, VeltranoError::disconnected) << text;
    // Ended by the stop, not by the welcome timer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, stretched.welcome);
    EXPECT_TRUE(central.result().clientEnded);
}

TEST(ConnectionTest, AStopRequestWhileTheRelayIsAwaitedEndsTheAttempt) {
    veltrano::testing::FakeRelay relay([](veltrano::testing::RelayPeer&) {});  // never pairs
    // Port 1 is a mere placeholder: this attempt is expected at the relay, whose address is set in
    // the next line.
    Invitation invitation = invitationFor(1);
    invitation.relay = RelayInvitation(relay.url(), std::string(64, 'a'));
    std::stop_source stop;
    std::jthread stopper([&] {
        // The attempt has reached the relay and waits for its answer, its socket open on its side
        // too (it answers a ping): a socket still opening could only be cut off, never closed.
        if (auto peer = relay.peer(0)) {
            relay.run([&] { peer->ws->ping(); });
            eventually([&] {
                // The flag is changed while the relay handles its socket, so it is read under the
                // peer's lock.
                std::lock_guard guard(peer->lock);
                return peer->ponged;
            });
        }
        // Requested even if no peer ever appeared, so a broken attempt still ends and the checks
        // below can report it.
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto [error, text] = failureOf([&] { startSession(invitation, true, stop.get_token(), stretched); });
    EXPECT_EQ(error, VeltranoError::disconnected) << text;
    // Ended by the stop, not by the relay's silence.
    EXPECT_LT(std::chrono::steady_clock::now() - started, stretched.relayReady);
    auto peer = relay.peer(0);
    ASSERT_TRUE(peer);
    // The close reaches the relay some time after startSession has thrown, so it is polled for.
    // Code 1001 is WebSocket's "going away": the client must close properly instead of just
    // dropping the connection.
    EXPECT_TRUE(veltrano::testing::eventually([&] {
        std::lock_guard guard(peer->lock);
        return peer->closed && peer->closeCode == 1001;
    }));
}

// Slow: waits out the welcome timer once.
TEST(ConnectionTest, ASilentCentralIsGivenUpAfterFifteenSeconds) {
    ScriptedCentral central({{"ana", anaKey}});
    // The login is read but never answered, and the attempt below uses the default limits, as the
    // real timeout is what is being tested.
    central.serve(std::nullopt);
    const auto started = std::chrono::steady_clock::now();
    // Half as long again: the welcome timer, however late the machine lets it fire, fires before
    // this one; a longer limit, or none, would not.
    ReferenceTimer later(std::chrono::milliseconds(welcomeTimeout) * 3 / 2);
    const auto [error, text] = failureOf([&] { startSession(invitationFor(central.port()), true); });
    EXPECT_EQ(error, VeltranoError::disconnected) << text;
    EXPECT_FALSE(later.fired());
    // The lower bound catches an attempt that gave up early for another reason, while the
    // reference timer above catches one that waited too long.
    EXPECT_GE(std::chrono::steady_clock::now() - started, welcomeTimeout);
    const auto served = central.result();
    // The login did arrive, so the time was spent waiting for the welcome and not on connecting.
    EXPECT_TRUE(served.request.has_value());
    EXPECT_TRUE(served.clientEnded);
}

}  // namespace
