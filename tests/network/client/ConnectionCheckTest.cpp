/*
 * Probes a scripted central over loopback and checks what the client reports when it answers and
 * which error and text it throws when it does not. Where an exchange is expected, the test tells
 * the central its answer first, then runs checkConnection on its own thread, and finally asks the
 * central what request it read and whether the client hung up. Failures that must come before any
 * traffic are tested with a central that really listens, so a stray connection would be noticed.
 * Tests about how a probe ends compare the time taken with a stretched limit, to tell the expected
 * cause from the probe's own timer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

#include "network/client/ScriptedCentral.h"  // first: see there

#include "network/FailureOf.h"
#include "client/ConnectionCheck.h"
#include "network/EventLoopWait.h"
#include "network/HeldPorts.h"
#include "client/PasswordLogin.h"
#include "protocol/VeltranoError.h"

using namespace veltrano;
using namespace veltrano::testing;
using namespace std::chrono_literals;

namespace {

const std::string checkKey = keyText(1);

// A probe limit no check here reaches unless the thing under test fails: a check that ends before it
// was due was ended by what the test did, however slow the machine.
constexpr std::chrono::milliseconds stretchedLimit = patience * 2;

// A complete, usable invitation for ana. The tests change one field at a time, so a refusal can
// only come from that field.
Invitation checkInvitationFor(std::uint16_t port) { return Invitation("127.0.0.1", port, "ana", checkKey, std::nullopt); }

// An argument without a value leaves its field out of the message, which is how the tests imitate
// a central that does not send it.
Message reply(const char* type, std::optional<std::string> serverName, std::optional<std::int64_t> version,
              std::optional<std::string> error = std::nullopt) {
    Message message(type);
    message.serverName = std::move(serverName);
    message.protocolVersion = version;
    message.error = std::move(error);
    return message;
}

TEST(ConnectionCheckTest, ReportsTheCentralAndClosesTheConnection) {
    struct Case {
        Message answer;
        ConnectionCheck expected;  // elapsed time checked apart
    };
    // The second central sends neither a name nor a version. The check must then fill in a default
    // name and version 1 rather than fail.
    const Case cases[] = {
        {reply("probeResult", "Estúdio A", 7), {"Estúdio A", 0, 7}},
        {reply("probeResult", std::nullopt, std::nullopt), {"TOLV VELTRANO", 0, 1}},
    };
    for (const auto& c : cases) {
        ScriptedCentral central({{"ana", checkKey}});
        // The delay gives the measured time a known lower bound of 300 milliseconds.
        central.serve(c.answer, 300ms);
        Invitation invitation = checkInvitationFor(central.port());
        invitation.host = " [127.0.0.1]\n";  // cleaned before connecting
        // Started before the call, so the time the check reports for itself can never be longer
        // than this measurement.
        const auto started = std::chrono::steady_clock::now();
        const auto check = checkConnection(invitation);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        EXPECT_EQ(check.serverName, c.expected.serverName);
        EXPECT_EQ(check.protocolVersion, c.expected.protocolVersion);
        // In milliseconds, part of the call: the central's delay is in it, and it is no longer than
        // the whole call took.
        EXPECT_GE(check.elapsedMilliseconds, 300);
        EXPECT_LE(check.elapsedMilliseconds, took.count());

        // The request must be equal to this one, which sets no password flag: an ordinary
        // invitation has to leave that field out.
        Message probe("probe");
        probe.user = "ana";
        probe.key = checkKey;
        const auto served = central.result();
        EXPECT_EQ(served.request, probe);
        EXPECT_TRUE(served.clientEnded);
    }
}

TEST(ConnectionCheckTest, ThePasswordLoginFlagTravelsWithTheProbe) {
    const std::string key = keyText(2);
    // The central accepts only the prefixed identity, so the handshake succeeds only if the client
    // adds the prefix because of the flag. The invitation itself names plain "ana".
    ScriptedCentral central({{std::string(PasswordLogin::identityPrefix) + "ana", key}});
    central.serve(reply("probeResult", "Estúdio A", 7));
    Invitation invitation("127.0.0.1", central.port(), "ana", key, std::nullopt);
    invitation.passwordLogin = true;
    EXPECT_EQ(checkConnection(invitation).serverName, "Estúdio A");
    EXPECT_EQ(central.result().request->passwordLogin, true);
}

TEST(ConnectionCheckTest, OtherAnswersAreRefusedWithTheirTextOrAnUpdateHint) {
    struct Case {
        Message answer;
        std::string text;
    };
    // An error's own text is passed on. An error without text gets the update hint, and so does a
    // welcome, even though it carries a name and a version.
    const Case cases[] = {
        {reply("error", std::nullopt, std::nullopt, "Usuário ou chave inválidos."), "Usuário ou chave inválidos."},
        {reply("error", std::nullopt, std::nullopt), "Atualize a central para usar o teste de conexão."},
        {reply("welcome", "Estúdio A", 7), "Atualize a central para usar o teste de conexão."},
    };
    for (const auto& c : cases) {
        ScriptedCentral central({{"ana", checkKey}});
        central.serve(c.answer);
        const auto [error, text] = failureOf([&] { checkConnection(checkInvitationFor(central.port())); });
        EXPECT_EQ(error, VeltranoError::rejected);
        EXPECT_EQ(text, c.text);
        // The refusal must not leave the connection open: the client hangs up even though the call
        // ends by throwing.
        EXPECT_TRUE(central.result().clientEnded) << c.text;
    }
}

TEST(ConnectionCheckTest, AddressesAndInvitationsThatCannotBeUsedOpenNothing) {
    ScriptedCentral central({{"ana", checkKey}});
    struct Case {
        Invitation invitation;
        VeltranoError error;
        std::string text;
    };
    auto with = [&](auto change) {
        Invitation invitation = checkInvitationFor(central.port());
        change(invitation);
        return invitation;
    };
    // Mistakes a user can correct in the address or the port are rejected with advice on what to
    // enter. A malformed key or a relay token of 31 characters gives the general configuration
    // error instead.
    const Case cases[] = {
        {with([](Invitation& i) { i.host = "http://127.0.0.1"; }), VeltranoError::rejected,
         "Use um IP ou nome de servidor, sem http://, caminho ou porta no endereço."},
        {with([](Invitation& i) { i.host = "127.0.0.1:49640"; }), VeltranoError::rejected,
         "Use um IP ou nome de servidor, sem http://, caminho ou porta no endereço."},
        {with([](Invitation& i) { i.port = 0; }), VeltranoError::rejected, "Informe uma porta entre 1 e 65535."},
        {with([](Invitation& i) { i.key = "chave"; }), VeltranoError::invalidConfiguration, "Configuração ou convite inválido."},
        {with([](Invitation& i) { i.relay = RelayInvitation("wss://ponte.example", std::string(31, 't')); }),
         VeltranoError::invalidConfiguration, "Configuração ou convite inválido."},
    };
    for (const auto& c : cases) {
        const auto [error, text] = failureOf([&] { checkConnection(c.invitation); });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(text, c.text);
    }
    // The invitations carry the port of a listening central, so an attempt made before the
    // validation would arrive here within the wait.
    EXPECT_FALSE(central.connectionArrives(300ms));
}

TEST(ConnectionCheckTest, TransportFailuresArePassedOn) {
    // The identity is right and only the key differs, so the connection opens and then fails in
    // the handshake.
    ScriptedCentral wrongKey({{"ana", keyText(9)}});
    wrongKey.serve(reply("probeResult", "Estúdio A", 7));
    ClosedPort closed;
    // Nothing listening; a refused handshake. Said in Portuguese: the library's words are the detail.
    const std::pair<std::uint16_t, std::string> cases[] = {
        {closed.port(), "A central recusou a conexão: nada atende nesse endereço e porta."},
        {wrongKey.port(), "A chave ou a senha não confere."},
    };
    for (const auto& [port, said] : cases) {
        const auto started = std::chrono::steady_clock::now();
        const auto [error, text] = failureOf([&] { checkConnection(checkInvitationFor(port), {}, stretchedLimit); });
        // Rejected is the error for an answer or an input that was turned down, so a failure of
        // the transport must use another one.
        EXPECT_NE(error, VeltranoError::rejected) << text;
        EXPECT_EQ(text, said);
        // The failure itself ended it, not the probe's timer.
        EXPECT_LT(std::chrono::steady_clock::now() - started, stretchedLimit);
    }
    // The handshake never completed, so the central must not have read any probe, although an
    // answer was ready.
    EXPECT_FALSE(wrongKey.result(1s).request.has_value());
}

TEST(ConnectionCheckTest, AStopRequestEndsAPendingProbe) {
    ScriptedCentral central({{"ana", checkKey}});
    // Without an answer the central reads the probe and stays silent, which leaves the client
    // waiting until the stop.
    central.serve(std::nullopt);
    std::stop_source stop;
    // The call below blocks this thread, so the stop has to come from another. The jthread joins
    // when it is destroyed, before the stop source and the central it refers to, which were
    // declared earlier.
    std::jthread stopper([&] {
        // The probe has reached the central, which keeps it unanswered.
        central.requestArrives();
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto [error, text] =
        failureOf([&] { checkConnection(checkInvitationFor(central.port()), stop.get_token(), stretchedLimit); });
    EXPECT_EQ(error, VeltranoError::disconnected) << text;
    // Ended by the stop, not by the probe's timer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, stretchedLimit);
    EXPECT_TRUE(central.result().clientEnded);
}

}  // namespace
