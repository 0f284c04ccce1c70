// What the operators of both ends read when the network fails: a key that does not match and an
// address where nothing answers, in the client's status line and connection test, and in the
// central's status line and events. Our own Portuguese there; the library's words only in the
// diagnostic log.
#include "desktop/app/SessionFixture.h"

#include <QTcpServer>

#include "network/relay/RelayProcess.h"
#include "relay/RelayAddress.h"
#include "relay/RelayHost.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

constexpr const char* keyMismatchText = "A chave ou a senha não confere.";
constexpr const char* refusedText = "A central recusou a conexão: nada atende nesse endereço e porta.";
const std::string checkFailed = "Não foi possível validar a central: ";
const std::string checkAdvice = " Confira o convite, a conexão à internet e se a central está ligada.";

// Words of the TLS and socket libraries, in their English or in Qt's translation, that a text of
// ours never has.
bool hasLibraryWords(const std::string& text) {
    for (const char* word : {"SSL", "ssl", "error:", "routines", "Connection", "connection refused", "remote host",
                             "negocia\xC3\xA7\xC3\xA3o de"}) {
        if (text.find(word) != std::string::npos) return true;
    }
    return false;
}

class ModelFailureTextsTest : public SessionTest {
protected:
    // Joins and tests the connection; what the client's operator read of each.
    static std::pair<std::string, std::string> joinAndTest(VeltranoModel& m) {
        m.join();
        EXPECT_TRUE(settle([&] { return !m.joining(); })) << m.status();
        const std::string joined = m.status();
        m.testConnection();
        EXPECT_TRUE(settle([&] { return !m.checkingConnection(); })) << m.networkStatus();
        return {joined, m.networkStatus()};
    }
};

TEST_F(ModelFailureTextsTest, AWrongKeyIsSaidInPortugueseAtBothEnds) {
    auto server = model(AppRole::server);
    const auto setup = configuration();
    server->setConfiguration(setup);
    server->toggleCentral();
    ASSERT_TRUE(settle([&] { return server->centralRunning() && !server->centralBusy(); })) << server->centralStatus();

    auto participant = client(Invitation("127.0.0.1", setup.port, "ana", keyText(99), std::nullopt));
    const auto [joined, tested] = joinAndTest(*participant);
    EXPECT_EQ(joined, VeltranoModel::invitationRefusedText);
    EXPECT_EQ(tested, checkFailed + keyMismatchText + checkAdvice);

    // The join and the test: two handshakes the central refused.
    const std::string ended = std::string("Sessão encerrada (não autenticada): ") + keyMismatchText;
    ASSERT_TRUE(settle([&] { return std::count(server->events().begin(), server->events().end(), ended) == 2; }))
        << server->centralStatus();
    EXPECT_EQ(server->centralStatus(), ended);
    for (const auto& line : server->events()) EXPECT_FALSE(hasLibraryWords(line)) << line;

    // Support finds the library's own account in the diagnostic log.
    const std::string log = logText();
    EXPECT_NE(log.find(ended + " Detalhe: "), std::string::npos) << log;
    EXPECT_NE(log.find(std::string(keyMismatchText) + " Detalhe: "), std::string::npos) << log;
    server->toggleCentral();
    ASSERT_TRUE(settle([&] { return !server->centralBusy(); }));
}

TEST_F(ModelFailureTextsTest, AnAddressWhereNothingAnswersIsSaidInPortuguese) {
    std::uint16_t closed = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closed = probe.serverPort();
    }
    auto participant = client(Invitation("127.0.0.1", closed, "ana", keyText(1), std::nullopt));
    const auto [joined, tested] = joinAndTest(*participant);
    EXPECT_EQ(joined, refusedText);
    EXPECT_EQ(tested, checkFailed + refusedText + checkAdvice);
    EXPECT_FALSE(hasLibraryWords(joined));
    const std::string log = logText();
    EXPECT_NE(log.find(std::string(refusedText) + " Detalhe: "), std::string::npos) << log;
}

// A participant joining through the internet relay: a relay that is not there, and one whose central
// has stopped (the relay then answers the participant's upgrade with 503). The library's account of
// it (Qt's "Connection refused", its "Unhandled http status code") is for the diagnostic log only.
TEST_F(ModelFailureTextsTest, ARelayNotThereOrWithoutItsCentralIsSaidInPortuguese) {
    RelayProcess relay(false);
    ASSERT_TRUE(relay.start());
    {
        RelayHost central;
        central.start(relay.url(), relay.token(), 49640, std::nullopt, {});
        central.stop();
    }
    std::uint16_t closed = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closed = probe.serverPort();
    }
    struct Case {
        const char* what;
        std::string url;
        std::string said;
        const char* libraryWords;
    };
    const Case cases[] = {
        {"no relay at the address", "ws://127.0.0.1:" + std::to_string(closed),
         "Falha na conexão com a ponte de internet: nada atende nesse endereço e porta (a ponte não está no ar).",
         "Connection refused"},
        {"the relay's central stopped", relay.url(),
         "Falha na conexão com a ponte de internet: a ponte respondeu que a central não está disponível nela (503).",
         "503"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto participant = client(Invitation("central.invalid", 49640, "ana", keyText(1),
                                             RelayInvitation(c.url, relayJoinToken(relay.token()))));
        const auto [joined, tested] = joinAndTest(*participant);
        EXPECT_EQ(joined, c.said);
        EXPECT_EQ(tested, checkFailed + c.said + checkAdvice);
        EXPECT_FALSE(hasLibraryWords(joined));
        const std::string log = logText();
        const auto detail = log.find(c.said + " Detalhe: ");
        ASSERT_NE(detail, std::string::npos) << log;
        EXPECT_NE(log.find(c.libraryWords, detail), std::string::npos) << log;
    }
}

}  // namespace
