// Joining a central from anywhere: the real relay service on 127.0.0.1, the central registered with
// it through a RelayHost, and clients that come in through their loopback tunnels. The relay sees
// only the encrypted central connection.

#include "network/SessionHelpers.h"

#include <sys/stat.h>

#include <QUuid>

#include "client/ConnectionCheck.h"
#include "client/PasswordLogin.h"
#include "network/ChildProcess.h"
#include "network/FailureOf.h"
#include "network/SignalMatch.h"
#include "network/relay/RelayProcess.h"
#include "relay/RelayAddress.h"
#include "relay/RelayClientTunnel.h"
#include "relay/RelayHost.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

// The order of the accounts matters: the password login test gives accounts[1] its password key
// and then logs in as contrarregra, so an account put before that one would receive the key
// instead.
CentralConfiguration relayStudio() {
    CentralConfiguration configuration;
    configuration.name = "Estúdio Remoto";
    configuration.groupNames = std::vector<std::string>{"Palco"};
    configuration.accounts = {account("diretor", {{"Palco", both}}), account("contrarregra", {{"Palco", both}}),
                              account("camera1", {{"Palco", both}})};
    return configuration;
}

// A central published through a relay.
struct Published {
    // Starts the relay, then registers the central with it, so a test can join clients as soon as
    // this returns. A registration the relay refuses leaves RelayHost::start as an exception,
    // which would end the construction too.
    explicit Published(bool secure, RelayHost::Timing timing = {}, CentralConfiguration configuration = relayStudio(),
                       std::optional<PasswordLogin::Info> info = std::nullopt)
        : relay(secure), central(std::move(configuration)), host(timing) {
        // A constructor cannot use the ASSERT forms, which return from the function, so a relay
        // that does not start is recorded as a failure and construction goes on.
        EXPECT_TRUE(relay.start());
        // The central's port is known once the central exists, so callers put 0 in the record and
        // it is replaced here. It must happen before host.start, which is handed the record.
        if (info) info->port = central.port();
        // The handler keeps a pointer to this object, so a Published has to stay where it was
        // built while its host can still report.
        host.start(relay.url(), relay.token(), central.port(), info, [this](std::string text) { failures.add(text); });
    }

    // Names under .invalid never resolve, so a client given this host can reach the central
    // through the relay and not by a direct connection. The client's token is derived from the one
    // the host registers with and is not that token itself.
    Invitation invitationFor(const std::string& user) {
        return Invitation("central.invalid", central.port(), user, central.accountOf(user).key,
                          RelayInvitation(relay.url(), relayJoinToken(relay.token())));
    }

    // The url and the token are read at the time of the call, so a client joined after the relay
    // was restarted uses the relay as it is then. Tests declare their clients after the Published,
    // which therefore outlives them.
    std::unique_ptr<Client> join(const std::string& user) {
        return std::make_unique<Client>(startSession(invitationFor(user), true));
    }

    // The order of these members is their order of construction, and they are destroyed in
    // reverse. The host comes last so that it is gone before the failure list its handler writes
    // to, and before the central and the relay it connects.
    RelayProcess relay;
    RunningCentral central;
    LogLines failures;
    RelayHost host;
};

// The floor manager hears the director through the relay, frame for frame.
void talkAndHear(Client& talker, Client& listener) {
    // The listener's subscription is acknowledged before the talker asks to talk. Frames spoken
    // earlier could miss it, and the count at the end expects each of the 50.
    acknowledged(listener, listenTo({"Palco"}));
    auto talk = talkTo(talker, {"Palco"});
    auto ack = acknowledged(talker, talk);
    // The central's answer carries the id of the talk request; the talker's own talk state has to
    // accept that id before the frames are spoken.
    EXPECT_TRUE(talker.talk.acknowledge(*ack.requestID, true));
    std::vector<Bytes> sent;
    for (int i = 0; i < 50; ++i) sent.push_back(voiceFrame(i));
    // Speaking runs on a thread of its own while this one reads, so frames are taken off the
    // listener's wire as they come. The thread borrows `sent` and `talker`, so it must be joined
    // before this function returns.
    std::thread speaking([&] { speak(talker, sent); });
    std::vector<Bytes> heard;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        auto got = next(listener.wire());
        if (!got.message) {
            // A failed read is recorded and leaves the loop. An ASSERT here would return with the
            // thread still joinable, and destroying such a thread ends the whole program.
            ADD_FAILURE() << "frame " << i << ": " << rendered(got.failure);
            break;
        }
        EXPECT_EQ(got.message->type, "audio");
        // The talker's name is fixed here, so this helper works with the director talking and not
        // the other way round; the first test writes out its reverse direction by hand.
        EXPECT_EQ(got.message->user, "diretor");
        // A message that yields no frame is left out of `heard`, and the comparison of the two
        // sizes below then fails.
        if (auto frame = listener.incoming.pcm(*got.message)) heard.push_back(*frame);
    }
    speaking.join();
    EXPECT_EQ(heard.size(), sent.size());
    // The sound is compared by likeness, with a correlation above 0.9, and not byte for byte.
    EXPECT_GT(bestCorrelation(sent, heard), 0.9);
    acknowledged(talker, Message("stop"));
}

TEST(RelayEndToEndTest, TwoClientsJoinThroughTheRelayOverWssTalkAndHearEachOther) {
    Published published(true);
    auto director = published.join("diretor");
    auto floor = published.join("contrarregra");
    EXPECT_TRUE(published.central.log.waitFor("diretor conectado."));
    EXPECT_TRUE(published.central.log.waitFor("contrarregra conectado."));
    // One line for each of the two clients. The count is exact, so a connection made twice for one
    // client would fail it.
    EXPECT_EQ(published.relay.linesContaining("ligado à central"), 2);

    talkAndHear(*director, *floor);
    // And back the other way.
    acknowledged(*director, listenTo({"Palco"}));
    acknowledged(*floor, talkTo(*floor, {"Palco"}));
    speak(*floor, {voiceFrame(3)});
    auto got = next(director->wire());
    ASSERT_TRUE(got.message) << rendered(got.failure);
    EXPECT_EQ(got.message->user, "contrarregra");

    // Leaving closes the tunnel and the bridge; the central sees the participant go.
    floor->wire().close();
    EXPECT_TRUE(published.central.log.waitFor("contrarregra desconectado."));
    // The bridge ends some time after the client closes, so the count is polled while the test
    // thread's event loop runs. Two clients joined and one left, which leaves 1.
    EXPECT_TRUE(runUntil([&] { return published.host.bridgeCount() == 1; }, patience));
    // A participant who leaves is not a failure of the host, so nothing may have been reported.
    EXPECT_TRUE(published.failures.all().empty());
}

// The same path without TLS towards the relay. The connection check goes through the relay before
// anyone joins, and camera1 then joins with the same account it was checked with.
TEST(RelayEndToEndTest, AClientJoinsThroughAPlainWebSocketRelayOnLoopback) {
    Published published(false);
    const auto check = checkConnection(published.invitationFor("camera1"));
    EXPECT_EQ(check.serverName, "Estúdio Remoto");
    EXPECT_EQ(check.protocolVersion, 7);
    auto director = published.join("diretor");
    auto camera = published.join("camera1");
    talkAndHear(*director, *camera);
}

TEST(RelayEndToEndTest, PasswordLoginReadsTheCentralsRecordFromTheRelay) {
    CentralConfiguration configuration = relayStudio();
    configuration.passwordSalt = PasswordLogin::salt();
    // The key depends on the password, the user and the salt, so the salt has to be set first. The
    // same salt goes into the record published below, from which a client that knows the password
    // derives the same key.
    configuration.accounts[1].passwordKey = PasswordLogin::derive("senha do palco", "contrarregra", *configuration.passwordSalt);
    const auto salt = *configuration.passwordSalt;
    Published published(true, {}, configuration, PasswordLogin::Info{"Estúdio Remoto", salt, 0});

    // The port given is the relay's, while the invitation that comes back holds the central's,
    // which the constructor put into the record. The spaces around the user name must be gone from
    // the invitation as well.
    auto future = PasswordLogin::invitation(" contrarregra ", "senha do palco", "127.0.0.1", published.relay.port(), true);
    // This wait blocks the test thread without running its event loop, so the lookup has to finish
    // without that thread's help.
    ASSERT_EQ(future.wait_for(patience), std::future_status::ready);
    const Invitation invitation = future.get();
    EXPECT_EQ(invitation.host, "127.0.0.1");
    EXPECT_EQ(invitation.port, published.central.port());
    EXPECT_EQ(invitation.user, "contrarregra");
    EXPECT_EQ(invitation.passwordLogin, true);
    ASSERT_TRUE(invitation.relay);
    EXPECT_EQ(invitation.relay->url, "wss://127.0.0.1:" + std::to_string(published.relay.port()));
    // An invitation made by password login carries no join token; the passwordLogin mark stands in
    // its place.
    EXPECT_EQ(invitation.relay->token, "");
    EXPECT_EQ(invitation.relay->passwordLogin, true);

    auto floor = std::make_unique<Client>(startSession(invitation, true));
    auto director = published.join("diretor");
    talkAndHear(*director, *floor);

    // A wrong password derives another key: the central refuses the handshake, nothing is logged in.
    auto wrong = PasswordLogin::invitation("contrarregra", "outra senha", "127.0.0.1", published.relay.port(), true);
    ASSERT_EQ(wrong.wait_for(patience), std::future_status::ready);
    const auto [error, text] = failureOf([&] { startSession(wrong.get(), true); });
    // The error may also be empty, when the failure is not one of the system's own network errors,
    // and that counts as different from rejected. A session that did start would fail the test
    // inside failureOf.
    EXPECT_NE(error, VeltranoError::rejected) << text;
}

// Published is given no login record here, so the relay is up and the central registered, yet
// there is nothing to read a salt from. The failure travels in the future and is thrown by get().
TEST(RelayEndToEndTest, ARelayWithoutLoginInformationRefusesPasswordLogin) {
    Published published(true);
    auto future = PasswordLogin::invitation("contrarregra", "senha", "127.0.0.1", published.relay.port(), true);
    ASSERT_EQ(future.wait_for(patience), std::future_status::ready);
    const auto [error, text] = failureOf([&] { future.get(); });
    EXPECT_EQ(text, "Central indisponível ou ponte sem suporte ao login. Atualize e ative o Servidor 0.7.");
}

TEST(RelayEndToEndTest, ARestartingRelayIsReportedAndANewHostRegistersAgain) {
    Published published(true);
    auto director = published.join("diretor");
    // Kept so that the relay can be started again on the same port.
    const auto port = published.relay.port();
    EXPECT_EQ(published.relay.terminate(), 0);
    EXPECT_TRUE(published.failures.waitFor("Ponte de internet desconectada. Reconectando…"));
    // Losing the relay is one event and must give one report.
    EXPECT_EQ(published.failures.all().size(), 1u);
    // The relayed participant lost its way in with the relay.
    EXPECT_TRUE(published.central.log.waitFor("diretor desconectado."));

    ASSERT_TRUE(published.relay.start(port));
    RelayHost again;
    again.start(published.relay.url(), published.relay.token(), published.central.port(), std::nullopt, {});
    auto back = published.join("diretor");
    EXPECT_TRUE(acknowledged(*back, listenTo({"Palco"})).type == "ack");
}

// A frozen relay leaves no ended connection to notice, so the missing pong has to reveal it. The
// times are cut to a 500 ms pause and a 2 s limit to keep the test short.
TEST(RelayEndToEndTest, ARelayThatStopsAnsweringPingsIsGivenUpAfterThePongTime) {
    RelayHost::Timing timing;
    timing.pingPause = 500ms;
    timing.pongTimeout = 2s;
    Published published(true, timing);
    // Three times the ping pause, so a host that took answered pings for lost ones would have time
    // to go wrong before the freeze.
    std::this_thread::sleep_for(1500ms);  // pings answered meanwhile
    EXPECT_TRUE(published.failures.all().empty());
    // Read before the freeze, so the time the freeze itself takes is part of the wait and cannot
    // push it under the 2 s lower bound.
    const auto frozen = std::chrono::steady_clock::now();
    published.relay.freeze();
    EXPECT_TRUE(published.failures.waitFor("A ponte de internet parou de responder. Reconectando…"));
    const auto waited = std::chrono::steady_clock::now() - frozen;
    EXPECT_GE(waited, 2s);
    // The pong time set here decided, not the one a host has unless told otherwise.
    EXPECT_LT(waited, RelayHost::Timing().pongTimeout);
    EXPECT_EQ(published.failures.all().size(), 1u);
}

// One participant beyond the host's bridge limit is left waiting alone; the others go on talking.
TEST(RelayEndToEndTest, ABridgeBeyondTheLimitIsRefusedWhileTheOthersKeepWorking) {
    // The director and the floor manager fill both places, so the third tunnel is the first one
    // over the limit.
    RelayHost::Timing timing;
    timing.mostBridges = 2;
    Published published(true, timing);
    auto director = published.join("diretor");
    auto floor = published.join("contrarregra");

    // Opened as a bare tunnel with a time limit of its own. It is told nothing of the refusal and
    // waits out the full 3 s, which is why the expected text speaks of no answer in time.
    RelayClientTunnel third(RelayInvitation(published.relay.url(), relayJoinToken(published.relay.token())), 3s);
    const auto [error, text] = failureOf([&] { third.open(); });
    EXPECT_EQ(text, "A ponte de internet não respondeu a tempo.");
    EXPECT_EQ(published.host.bridgeCount(), 2);
    EXPECT_TRUE(published.failures.all().empty());
    talkAndHear(*director, *floor);
}

TEST(RelayEndToEndTest, TheRelayRefusesWrongTokensAndStopsCleanly) {
    Published published(true);
    // The wrong token goes through the same derivation as a right one, so it differs in value and
    // not in form.
    RelayInvitation wrong(published.relay.url(), relayJoinToken("outra-chave-de-administrador-000000"));
    RelayClientTunnel tunnel(wrong, 5s);
    const auto [error, text] = failureOf([&] { tunnel.open(); });
    EXPECT_EQ(error, VeltranoError::rejected);
    EXPECT_EQ(text, relayRefusedText);
    EXPECT_GE(published.relay.linesContaining("Recusado /client"), 1);

    RelayHost intruder;
    // A first registration that is refused is thrown to the caller of start, while a connection
    // lost later goes to the handler. The 40 characters are more than the 31 the service rejects
    // as too short, so length is not what is being refused.
    const auto [error2, text2] = failureOf(
        [&] { intruder.start(published.relay.url(), std::string(40, 'x'), published.central.port(), std::nullopt, {}); });
    EXPECT_EQ(error2, VeltranoError::rejected);
    EXPECT_EQ(text2, relayRefusedText);
    // Checked before the relay is stopped, because stopping it makes the host report a lost
    // connection.
    EXPECT_TRUE(published.failures.all().empty());  // the registered central is untouched

    EXPECT_EQ(published.relay.terminate(), 0);
    EXPECT_EQ(published.relay.linesContaining("Encerrando."), 1);
}

// Each case must end by itself with the given status: 1 when the token was read but is not
// acceptable, 2 when the arguments or a file cannot be used. The cases with a bad address also
// have a short token and still expect 2, so the address is judged first.
TEST(RelayEndToEndTest, TheServiceRefusesToStartWithoutAUsableTokenOrAddress) {
    ensureApplication();
    QTemporaryDir dir;
    // Writes a file with exactly these bytes and permissions and gives its path. The permissions
    // are set after closing, so they hold whatever the defaults for new files are.
    auto tokenFile = [&](const char* name, const QByteArray& token, QFile::Permissions permissions) {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(token);
        file.close();
        file.setPermissions(permissions);
        return dir.filePath(name);
    };
    const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    const QString shortToken = tokenFile("short", QByteArray(31, 'k'), ownerOnly);
    // Thirty-two bytes, sixteen characters: one rule for the relay and the central, ASCII bytes.
    const QString accented = tokenFile("accented", QString(16, QChar(0xe9)).toUtf8(), ownerOnly);
    // Being readable by others brings a warning and does not stop the service. This token is
    // therefore one character short as well, so that the service still exits, with status 1, and
    // its output can be checked.
    const QString shared = tokenFile("shared", QByteArray(31, 'k'), ownerOnly | QFile::ReadGroup | QFile::ReadOther);
    // One byte over the limit: 4 KiB is 4096.
    const QString large = tokenFile("large", QByteArray(4097, 'k'), ownerOnly);
    // An acceptable token, so that the cases using it fail because of their certificate or key.
    const QString token = tokenFile("token", QByteArray(32, 'k'), ownerOnly);
    const QString certificate = dir.filePath("cert.pem"), key = dir.filePath("key.pem");
    writeSelfSignedCertificate(certificate, key);
    // One byte over 1 MiB, which is 1048576.
    const QString hugeCertificate = tokenFile("huge.pem", QByteArray(1024 * 1024 + 1, '-'), ownerOnly);
    // No writer ever comes: opening it for reading the ordinary way waits for good.
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Case {
        const char* what;
        QStringList arguments;
        int status;
        // An empty text is found in any output, so cases that leave this out are judged by their
        // status and by the absence of the ready line.
        const char* said = "";  // a part of what it writes (to standard error)
    };
    const Case cases[] = {
        {"a 31-character token", {"--listen", "127.0.0.1:0", "--token-file", shortToken}, 1},
        {"no token file", {"--listen", "127.0.0.1:0", "--token-file", dir.filePath("missing")}, 2},
        {"no address", {"--token-file", shortToken}, 2},
        {"a certificate without a key", {"--listen", "127.0.0.1:0", "--token-file", shortToken, "--certificate", "x"}, 2},
        {"a bad address", {"--listen", "ponte:443", "--token-file", shortToken}, 2},
        {"a token file over 4 KiB", {"--listen", "127.0.0.1:0", "--token-file", large}, 2, "4 KiB"},
        {"a device that never ends", {"--listen", "127.0.0.1:0", "--token-file", "/dev/zero"}, 2, "arquivo comum"},
        {"a FIFO without a writer", {"--listen", "127.0.0.1:0", "--token-file", fifo}, 2, "arquivo comum"},
        {"a FIFO as the certificate",
         {"--listen", "127.0.0.1:0", "--token-file", token, "--certificate", fifo, "--key", key}, 2, "arquivo comum"},
        {"a device as the key",
         {"--listen", "127.0.0.1:0", "--token-file", token, "--certificate", certificate, "--key", "/dev/zero"}, 2,
         "arquivo comum"},
        {"a certificate over 1 MiB",
         {"--listen", "127.0.0.1:0", "--token-file", token, "--certificate", hugeCertificate, "--key", key}, 2, "1 MiB"},
        {"sixteen accented letters", {"--listen", "127.0.0.1:0", "--token-file", accented}, 1, "ASCII"},
        {"a token file others may read", {"--listen", "127.0.0.1:0", "--token-file", shared}, 1, "aviso:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> arguments;
        for (const auto& argument : c.arguments) arguments.push_back(argument.toStdString());
        ChildProcess service(RELAY_SERVICE, arguments);
        // A service that hangs on a FIFO or an endless device is caught here, by not exiting in
        // time.
        ASSERT_TRUE(service.waitForExit(patience));  // else killed with its ChildProcess
        const std::string& said = service.output();
        EXPECT_EQ(service.exitCode(), c.status) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        // The service must not have announced itself before giving up.
        EXPECT_EQ(said.find("ready"), std::string::npos) << said;
    }
}

}  // namespace
