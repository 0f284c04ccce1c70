/*
 * Presses the client model's connection test and reads back what the operator would see: the
 * status line, the busy flag and the diagnostic log. An address refused while being parsed ends
 * the test at once, inside testConnection(). Otherwise the call returns with the check still
 * running, and a test must wait for checkingConnection() to fall before reading the result. A full
 * central supplies real answers, while a scripted one shows what arrived on the wire and sends
 * back a malformed reply.
 */
#include "desktop/app/SessionFixture.h"

#include "client/ServerAddress.h"
#include "protocol/Frame.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

// The status line before any test has run; finding it again afterwards proves that
// testConnection() returned without doing anything.
constexpr const char* untestedText = "Importe um convite para testar o acesso à central.";

class ModelConnectionCheckTest : public ModelTest {
protected:
    std::unique_ptr<VeltranoModel> client = model(AppRole::client);

    // Sets the invitation and the typed fields apart, so that a test can make them disagree.
    void typed(const Invitation& invitation, std::string host, std::string port) {
        client->setInvitation(invitation);
        client->setHost(std::move(host));
        client->setConnectionPort(std::move(port));
    }
};

TEST_F(ModelConnectionCheckTest, NothingHappensWithoutAnInvitationOrOnAServer) {
    client->testConnection();
    EXPECT_EQ(client->networkStatus(), untestedText);
    EXPECT_FALSE(client->checkingConnection());

    auto server = model(AppRole::server);
    // With an invitation and a host in place, a missing invitation cannot explain the unchanged
    // status: the server role does.
    server->setInvitation(Invitation("127.0.0.1", 1, "ana", keyText(1), std::nullopt));
    server->setHost("127.0.0.1");
    server->testConnection();
    EXPECT_EQ(server->networkStatus(), untestedText);
}

TEST_F(ModelConnectionCheckTest, ATypedAddressThatIsRefusedNeverReachesTheNetwork) {
    ScriptedCentral central;
    // 70000 and 0 lie outside 1 to 65535. The URL comes with the listener's real port, so a host
    // accepted by mistake could reach it.
    for (const auto& [host, port] : std::vector<std::pair<std::string, std::string>>{
             {"127.0.0.1", "70000"}, {"127.0.0.1", "0"}, {"http://127.0.0.1/x", std::to_string(central.listener.port())}}) {
        SCOPED_TRACE(host + " " + port);
        typed(central.invitation(), host, port);
        std::string expected;
        try {
            // The expected text is taken from the exception ServerAddress itself throws, so the
            // status must repeat it unchanged. Were nothing thrown, expected would stay empty and
            // fail the check below.
            ServerAddress(host, port);
        } catch (const std::exception& failure) {
            expected = failure.what();
        }
        client->testConnection();
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(client->networkStatus(), expected);
        EXPECT_FALSE(client->checkingConnection());
    }
    // Asked once after all three cases: a connection from any earlier round would still turn up
    // here.
    EXPECT_EQ(central.listener.next(200ms), nullptr);
}

TEST_F(ModelConnectionCheckTest, AReachableCentralIsNamedWithTheTimeItTook) {
    RunningCentral central(configuration());
    const auto& ana = central.accountOf("ana");
    // The invitation names another host: the typed address is the one tested, and the invitation
    // itself stays as it was.
    const Invitation invitation("central.invalid", 1, "ana", ana.key, std::nullopt);
    // The spaces around the host must be dropped: the log line checked below has the address
    // without them. The port also differs from the invitation's 1, so success depends on the typed
    // pair.
    typed(invitation, " 127.0.0.1 ", std::to_string(central.port()));
    client->testConnection();
    EXPECT_TRUE(client->checkingConnection());
    EXPECT_EQ(client->networkStatus(), "Verificando endereço, conexão criptografada e convite…");
    client->testConnection();  // a second press while one runs is ignored
    ASSERT_TRUE(settle([&] { return !client->checkingConnection(); }));

    const std::string prefix = "Central Estúdio acessível. Convite aceito. Verificação em ";
    const std::string suffix = " ms; microfone fechado.";
    const auto& status = client->networkStatus();
    ASSERT_TRUE(status.starts_with(prefix) && status.ends_with(suffix)) << status;
    // Cuts out what stands between the two fixed texts: a status ending in "em 12 ms; microfone
    // fechado." leaves "12". The assertion before it must hold first, or the lengths subtracted
    // here would mean nothing.
    const auto milliseconds = status.substr(prefix.size(), status.size() - prefix.size() - suffix.size());
    EXPECT_FALSE(milliseconds.empty());
    EXPECT_EQ(milliseconds.find_first_not_of("0123456789"), std::string::npos) << milliseconds;
    EXPECT_EQ(client->invitation(), invitation);
    EXPECT_NE(logText().find("Teste de conexão OK: 127.0.0.1:" + std::to_string(central.port())), std::string::npos);
    EXPECT_EQ(central.log.count("ana conectado."), 0);  // no session was opened
}

TEST_F(ModelConnectionCheckTest, ARefusalIsShownInsideTheAdvice) {
    RunningCentral central(configuration());
    // Host, port and user all match the running central, which leaves the key as the reason for
    // the refusal.
    typed(Invitation("127.0.0.1", central.port(), "ana", keyText(3), std::nullopt), "127.0.0.1",
          std::to_string(central.port()));
    client->testConnection();
    ASSERT_TRUE(settle([&] { return !client->checkingConnection(); }));
    const auto& status = client->networkStatus();
    EXPECT_TRUE(status.starts_with("Não foi possível validar a central: ")) << status;
    EXPECT_TRUE(status.ends_with(" Confira o convite, a conexão à internet e se a central está ligada.")) << status;
    EXPECT_NE(logText().find("Teste de conexão falhou: "), std::string::npos);
}

// An answer that cannot be read is told in plain words; the JSON library's own go to the log.
TEST_F(ModelConnectionCheckTest, AnUnreadableAnswerIsToldInPlainWords) {
    ScriptedCentral central;
    typed(central.invitation(), "127.0.0.1", std::to_string(central.listener.port()));
    client->testConnection();
    std::shared_ptr<Wire> peer;
    // Each poll waits at most 10 ms and gives null while nobody has connected; the assignment
    // keeps the first peer for the rest of the test.
    ASSERT_TRUE(runUntil([&] { return (peer = central.listener.next(10ms)) != nullptr; }, patience));
    const auto probe = next(*peer, patience);
    ASSERT_TRUE(probe.message);
    EXPECT_EQ(probe.message->type, "probe");
    // The answer is valid JSON of the expected type, but serverName is a number where a name
    // belongs, so reading that field fails. The log names the field; the status must not.
    peer->sendMediaFrame(frameFor(R"({"type":"probeResult","serverName":7})"));
    ASSERT_TRUE(settle([&] { return !client->checkingConnection(); }));
    EXPECT_EQ(client->networkStatus(),
              "Não foi possível validar a central: A central enviou uma mensagem que não pôde ser lida. "
              "Confira o convite, a conexão à internet e se a central está ligada.");
    EXPECT_NE(logText().find("Teste de conexão falhou: field \"serverName\""), std::string::npos);
}

}  // namespace
