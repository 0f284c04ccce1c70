// Joining a central and the session's loops, against the project's own central and a scripted one,
// with the audio engine on the virtual audio device.
#include "desktop/app/SessionFixture.h"

#include "client/ServerAddress.h"
#include "core/AudioFrame.h"
#include "network/SessionHelpers.h"
#include "network/relay/FakeRelay.h"
#include "protocol/Frame.h"
#include "protocol/VeltranoError.h"
#include "relay/RelayAddress.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

// The whole status line of an established session, compared for equality, so the model's wording
// and this constant have to change together.
constexpr const char* connectedText = "Conectado. Selecione os destinos e mantenha PTT pressionado para falar.";
// Goes before the reason when a sign-in by password fails, and stands in both the status line and
// signInFailure. It ends in a space because the reason is appended directly: the prefix plus
// "Senha incorreta." is the full text expected.
constexpr const char* passwordPrefix = "Não foi possível entrar. Confira usuário, senha e se a central está disponível. ";

// Adds nothing to SessionTest and gives these tests their own suite name. In most of them the test
// plays the central by hand: the client joins, loggingIn() or joined() hands over the central's
// end of the connection as a Wire, the test answers on it, and settle() waits until the model
// shows the result. What is checked is the model's visible state, the diagnostic log and what
// arrives on the wire.
class ModelJoinTest : public SessionTest {};

TEST_F(ModelJoinTest, JoinDoesNothingOnAServerWithoutAnInvitationOrWhileASessionIsUnderWay) {
    ScriptedCentral central;
    // The server model gets a complete invitation, host and port, so its role is the one thing
    // left that can keep it from joining. The bare model is the opposite case: the right role with
    // nothing to join.
    auto server = model(AppRole::server);
    server->setInvitation(central.invitation());
    server->setHost("127.0.0.1");
    server->setConnectionPort(std::to_string(central.listener.port()));
    auto bare = model(AppRole::client);
    for (auto* idle : {server.get(), bare.get()}) {
        const auto before = idle->status();
        idle->join();
        EXPECT_EQ(idle->status(), before);
        EXPECT_FALSE(idle->joining());
    }

    auto client = this->client(central.invitation());
    client->join();
    EXPECT_TRUE(client->joining());
    EXPECT_EQ(client->status(), "Conectando…");
    // A marker in place of "Conectando…": a second join that did start would write its own
    // progress over it, so finding the marker intact shows that the call returned without effect.
    // The same trick is used again once connected.
    client->setStatus("marcado");
    client->join();  // while joining
    EXPECT_EQ(client->status(), "marcado");
    auto peer = central.loggingIn();
    ASSERT_TRUE(peer);
    peer->send(welcome());
    ASSERT_TRUE(settle([&] { return client->connected(); })) << client->status();
    client->setStatus("marcado");
    client->join();  // while connected
    EXPECT_EQ(client->status(), "marcado");
    // The client's one connection was already taken by loggingIn(). The server model was given
    // this same central's address, so a connection opened by it would also turn up within these
    // 300 ms.
    EXPECT_EQ(central.listener.next(300ms), nullptr);  // one connection only
    EXPECT_EQ(server->status(), "Importe seu convite para entrar na central.");
}

TEST_F(ModelJoinTest, ARefusedAddressIsShownAndNothingStarts) {
    ScriptedCentral central;
    auto client = this->client(central.invitation());
    // Above 65535, the highest TCP port, so the address is refused before a connection is tried.
    client->setConnectionPort("99999");
    client->join();
    std::string expected;
    try {
        // The expected text is taken from the exception ServerAddress throws for the same input,
        // so the test holds whatever the wording is. Were the port accepted here, `expected` would
        // stay empty and the comparison below would fail against a status with text.
        ServerAddress("127.0.0.1", "99999");
    } catch (const std::exception& failure) {
        expected = failure.what();
    }
    EXPECT_EQ(client->status(), expected);
    EXPECT_FALSE(client->joining());
    // A refused address must not leave the reconnect policy wanting a session, or it would go on
    // retrying an address that cannot work.
    EXPECT_FALSE(client->clientReconnect().wanted());
    EXPECT_EQ(central.listener.next(300ms), nullptr);
}

TEST_F(ModelJoinTest, TheNormalizedAddressIsStoredBackBeforeConnecting) {
    ScriptedCentral central;
    // The invitation points to a host and port where no central listens, so the login can reach
    // the scripted central only if the values typed into the fields win over it.
    Invitation typedElsewhere = central.invitation();
    typedElsewhere.host = "central.invalid";
    typedElsewhere.port = 1;
    auto client = this->client(typedElsewhere);
    client->setHost("  127.0.0.1 ");
    client->setConnectionPort(std::to_string(central.listener.port()));
    client->join();
    EXPECT_EQ(client->invitation()->host, "127.0.0.1");
    EXPECT_EQ(client->invitation()->port, central.listener.port());
    EXPECT_TRUE(client->clientReconnect().wanted());
    EXPECT_TRUE(central.loggingIn());
}

TEST_F(ModelJoinTest, EveryRefusalOfTheLoginShowsItsTextAndAsksForARetry) {
    struct Case {
        const char* name;
        bool passwordLogin;
        Message answer;
        std::string status;
    };
    Message refusal("error");
    refusal.error = "Usuário desativado.";
    // Pairs the answers with both kinds of login. An error without text falls back to "Acesso
    // recusado."; a welcome with no version, or with version 2, is turned down by the client
    // itself, although the central accepted the login. By password, the same reasons appear behind
    // the prefix.
    const Case cases[] = {
        {"refused with a reason", false, refusal, "Usuário desativado."},
        {"refused without a reason", false, Message("error"), "Acesso recusado."},
        {"refused password login", true, refusal, std::string(passwordPrefix) + "Usuário desativado."},
        {"no protocol version", false, welcome(std::nullopt), "Atualize o aplicativo da central para a versão 0.3 antes de conectar."},
        {"protocol version 2", false, welcome(2), "Atualize o aplicativo da central para a versão 0.3 antes de conectar."},
        {"old version by password", true, welcome(2),
         std::string(passwordPrefix) + "Atualize o aplicativo da central para a versão 0.3 antes de conectar."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCentral central;
        auto client = this->client(central.invitation(c.passwordLogin));
        client->clientReconnect().setEnabled(true);
        // joined() yields a peer even when the answer is a refusal, so this asserts just that the
        // login exchange took place; whether a session came of it is read from the model
        // afterwards.
        ASSERT_TRUE(joined(*client, central, c.answer));
        EXPECT_EQ(client->status(), c.status);
        EXPECT_FALSE(client->connected());
        EXPECT_FALSE(client->joining());
        // The refusal counts as one failed attempt, which is how the test sees that a retry was
        // asked for without waiting for it to run.
        EXPECT_EQ(client->clientReconnect().attempts(), 1);
        EXPECT_NE(logText().find("Desconexão: " + c.status), std::string::npos);
        // signInFailure is kept for the password form alone: a refused login by key shows its
        // reason in the status line and leaves this empty.
        EXPECT_EQ(client->signInFailure(), c.passwordLogin ? c.status : "");
    }
}

// A central's refusal is its answer: the wait before the retry says it, in the operator's words
// (a central renders its refusals as codes), where anything else that failed is a lost connection.
TEST_F(ModelJoinTest, TheWaitForARetrySaysTheCentralsRefusal) {
    const auto answer = [](std::optional<std::string> error) {
        Message made("error");
        made.error = std::move(error);
        return made;
    };
    struct Case {
        const char* name;
        Message answer;
        std::string waiting;
    };
    // The first three are "error" answers whose text is put into words before the wait is added:
    // plain text stays as it is, rejected("…") is unwrapped to the text inside, and the code
    // alreadyConnected becomes a sentence. The last is a welcome the client rejects itself, so no
    // refusal by the central exists to quote and the generic text is used.
    const Case cases[] = {
        {"refused with a reason", answer("Usuário desativado."), "Usuário desativado. Nova tentativa em 2 s…"},
        {"refusal rendered", answer(R"(rejected("Acesso recusado."))"), "Acesso recusado. Nova tentativa em 2 s…"},
        {"still connected elsewhere", answer("alreadyConnected"),
         "Usuário já conectado em outra sessão. Nova tentativa em 2 s…"},
        {"not a refusal", welcome(2), "Conexão perdida. Nova tentativa em 2 s…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCentral central;
        auto client = this->client(central.invitation());
        client->clientReconnect().setEnabled(true);
        // Connects the policy's countdown to the model's own wording. The policy supplies just the
        // seconds, 2 for the first wait, and showSessionRetry puts the reason in front of them.
        client->clientReconnect().waiting = [&client](int seconds) { client->showSessionRetry(seconds); };
        ASSERT_TRUE(joined(*client, central, c.answer));
        EXPECT_EQ(client->status(), c.waiting);
        client->leave("", false);
    }
}

// A refused sign-in stays for the form to show while the reconnect policy writes its waits to the
// status line, until the next attempt begins; a session that is established leaves none behind.
TEST_F(ModelJoinTest, ARefusedSignInIsKeptUntilTheNextAttempt) {
    ScriptedCentral central;
    auto client = this->client(central.invitation(true));
    client->clientReconnect().setEnabled(true);
    // Overwrites the status line with the wait alone, so the reason can be found afterwards only
    // if signInFailure holds it separately.
    client->clientReconnect().waiting = [&client](int seconds) {
        client->setStatus("Nova tentativa em " + std::to_string(seconds) + " s");
    };
    Message refusal("error");
    refusal.error = "Senha incorreta.";
    ASSERT_TRUE(joined(*client, central, refusal));
    EXPECT_EQ(client->status(), "Nova tentativa em 2 s");
    EXPECT_EQ(client->signInFailure(), std::string(passwordPrefix) + "Senha incorreta.");

    client->join();
    // Checked before the central has answered: the old failure is dropped as the new attempt
    // begins, not when it succeeds.
    EXPECT_TRUE(client->joining());
    EXPECT_EQ(client->signInFailure(), "");
    auto peer = central.loggingIn();
    ASSERT_TRUE(peer);
    peer->send(welcome());
    ASSERT_TRUE(settle([&] { return client->connected(); })) << client->status();
    EXPECT_EQ(client->signInFailure(), "");
}

// The sign-in form stays up while the policy retries a refused sign-in: a sign-in from it then
// replaces the retry under way instead of being dropped for it.
TEST_F(ModelJoinTest, ASignInReplacesTheRetryOfARefusedOne) {
    ScriptedCentral central;
    auto client = this->client(central.invitation(true));
    client->clientReconnect().setEnabled(true);
    Message refusal("error");
    refusal.error = "Senha incorreta.";
    ASSERT_TRUE(joined(*client, central, refusal));
    // Starts the retry at once through the probe instead of sitting out the policy's wait. Taking
    // its login from the central next makes sure the retry is really in progress when the sign-in
    // arrives.
    ModelSessionProbe::retry(*client);
    EXPECT_TRUE(client->signInRetrying());
    auto retried = central.loggingIn();
    ASSERT_TRUE(retried);

    client->signIn(central.invitation(true));
    // The model is still joining, but now on the operator's behalf: signInRetrying tells the two
    // apart, and a plain join() at this point would have been ignored as a second one.
    EXPECT_TRUE(client->joining());
    EXPECT_FALSE(client->signInRetrying());
    EXPECT_TRUE(next(*retried).failure);  // the retry's connection is gone
    auto peer = central.loggingIn();
    ASSERT_TRUE(peer);
    peer->send(welcome());
    EXPECT_TRUE(settle([&] { return client->connected(); })) << client->status();
}

TEST_F(ModelJoinTest, ALoginWithoutAnswerIsAbandonedByTheWatchdog) {
    ScriptedCentral central;
    auto client = this->client(central.invitation());
    client->sessionTiming.loginTimeout = 400ms;
    client->clientReconnect().setEnabled(true);
    const auto joinedAt = std::chrono::steady_clock::now();
    client->join();
    // The watchdog is a timer of this thread's loop, started as the transport opens, while the
    // login leaves from the session's own thread. The loop is served one turn at a time until the
    // transport is open, then not at all until the central has the login: however late the login
    // leaves on a busy machine, the watchdog cannot run out before the login was sent.
    ASSERT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        return ModelSessionProbe::wire(*client) != nullptr;
    })) << client->status();
    auto peer = central.listener.next();
    ASSERT_TRUE(peer);
    // receive() blocks, so it runs on another thread where the wait for it can be limited. The
    // lambda holds its own copy of the shared pointer, which keeps the wire alive for as long as
    // the read lasts.
    auto login = std::async(std::launch::async, [peer] { return peer->receive(); });
    // The destructor of a future from std::async waits for its task. Without closing the peer
    // first, leaving the test through FAIL() would hang on a read that never ends.
    if (login.wait_for(patience) != std::future_status::ready) {
        peer->close();  // lets the read go
        FAIL() << "no login reached the central";
    }
    EXPECT_EQ(login.get().type, "login");
    ASSERT_TRUE(settle([&] { return !client->joining(); }));
    // joinedAt was taken before join(), and the watchdog started later, so the time measured can
    // only be longer than the watchdog's own. A shorter one would mean the login was given up
    // early.
    EXPECT_GE(std::chrono::steady_clock::now() - joinedAt, client->sessionTiming.loginTimeout);
    EXPECT_EQ(client->status(), "Conexão encerrada.");
    EXPECT_EQ(client->clientReconnect().attempts(), 1);
    EXPECT_TRUE(next(*peer).failure);  // the connection is gone
}

TEST_F(ModelJoinTest, DisconnectingWhileConnectingLeavesNothingOpen) {
    ScriptedCentral central;
    auto client = this->client(central.invitation());
    client->join();
    // Taking the login first places the disconnect at the narrowest point: the central has been
    // asked and its answer is still outstanding.
    auto peer = central.loggingIn();
    ASSERT_TRUE(peer);
    client->leave("Desconectado.", false);
    EXPECT_FALSE(client->joining());
    // The welcome arrives for an attempt that no longer counts.
    try {
        // The client may have closed the connection already, in which case the send throws. Both
        // outcomes are fine, since the test is about the client ignoring the welcome, not about
        // its delivery.
        peer->send(welcome());
    } catch (const std::exception&) {
    }
    EXPECT_TRUE(next(*peer).failure);
    // Expected to run its full second and return false. The event loop is served meanwhile, so a
    // late welcome would have its chance to be handled and to connect the model wrongly.
    EXPECT_FALSE(runUntil([&] { return client->connected(); }, 1s));
    EXPECT_EQ(client->status(), "Desconectado.");
    EXPECT_EQ(ModelSessionProbe::wire(*client), nullptr);
}

TEST_F(ModelJoinTest, AMissingChosenDeviceFailsTheJoin) {
    ScriptedCentral central;
    auto client = this->client(central.invitation());
    // No device has this UID. The central's answer is a good welcome, so the missing output device
    // is what keeps the session from being established.
    client->setOutputDeviceUID("saida-desligada");
    ASSERT_TRUE(joined(*client, central));
    EXPECT_EQ(client->status(), "Interface selecionada não está conectada.");
    EXPECT_FALSE(client->connected());
}

TEST_F(ModelJoinTest, AnEstablishedSessionListensPingsAndFollowsTheCentral) {
    ScriptedCentral central;
    auto client = this->client(central.invitation());
    client->sessionTiming.heartbeatPeriod = 200ms;
    auto peer = joined(*client, central);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(client->connected()) << client->status();
    EXPECT_EQ(client->status(), connectedText);
    EXPECT_EQ(client->serverName(), "Roteiro");
    EXPECT_EQ(client->clientReconnect().attempts(), 0);
    EXPECT_NE(logText().find("Sessão conectada a 127.0.0.1 como ana"), std::string::npos);

    // After connecting, the client tells the central which groups it listens to, without being
    // asked; the ping that follows comes from the heartbeat, shortened to 200 ms above so the test
    // need not wait long.
    const auto listen = nextOfType(*peer, "listen");
    ASSERT_TRUE(listen);
    EXPECT_EQ(listen->groups, (std::vector<std::string>{"Palco", "Plateia"}));
    ASSERT_TRUE(nextOfType(*peer, "ping"));

    Message pong("ack");
    // A ping is acknowledged by an "ack" whose user field holds the word "ping" instead of an
    // operator's name. The same message carries the list of who is online, which replaces the
    // model's.
    pong.user = "ping";
    pong.online = std::vector<std::string>{"ana", "caio"};
    peer->send(pong);
    ASSERT_TRUE(settle([&] { return client->online() == TextSet{"ana", "caio"}; }));

    Message tally("tally");
    tally.tally = "program";
    peer->send(tally);
    ASSERT_TRUE(settle([&] { return client->tally() == TallyState::program; }));

    // An "error" inside a session is the central's farewell: its text becomes the status and the
    // session ends. The server name learned at the login stays afterwards.
    Message closing("error");
    closing.error = "Sessão encerrada pela central.";
    peer->send(closing);
    ASSERT_TRUE(settle([&] { return !client->connected(); }));
    EXPECT_EQ(client->status(), "Sessão encerrada pela central.");
    EXPECT_EQ(client->serverName(), "Roteiro");
}

// The sign-in view shows why the session ended: attempts that follow write their own progress and
// failures to the status line, and only a session established again clears the reason.
TEST_F(ModelJoinTest, TheReasonASessionEndedOutlivesLaterAttempts) {
    struct Case {
        const char* name;
        std::optional<std::string> closing;  // the central's closing text; none: the connection just closes
        const char* reason;
    };
    const Case cases[] = {
        {"the central's own text", "Central encerrada pelo operador.", "Central encerrada pelo operador."},
        {"the connection closed", std::nullopt, "Conexão encerrada."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCentral central;
        auto client = this->client(central.invitation());
        auto peer = joined(*client, central);
        ASSERT_TRUE(peer);
        ASSERT_TRUE(client->connected()) << client->status();
        EXPECT_EQ(client->sessionEndReason(), "");
        if (c.closing) {
            Message closing("error");
            closing.error = *c.closing;
            peer->send(closing);
        } else {
            peer->close();
        }
        ASSERT_TRUE(settle([&] { return !client->connected(); }));
        EXPECT_EQ(client->sessionEndReason(), c.reason);

        // An attempt refused without a text: the status line moves on to "Acesso recusado." while
        // the reason the earlier session ended stays as it was, which shows that the two are
        // stored apart.
        ASSERT_TRUE(joined(*client, central, Message("error")));
        EXPECT_EQ(client->status(), "Acesso recusado.");
        EXPECT_EQ(client->sessionEndReason(), c.reason);

        ASSERT_TRUE(joined(*client, central));
        ASSERT_TRUE(client->connected()) << client->status();
        EXPECT_EQ(client->sessionEndReason(), "");
    }
}

// Whatever the central sends that cannot be read, at the login or in the session, ends it in the
// operator's words; what the JSON library said goes to the diagnostic log only. So does a message
// for the central that cannot be written.
TEST_F(ModelJoinTest, AMessageThatCannotBeReadOrWrittenEndsTheSessionInPlainWords) {
    const std::string unreadable = "A central enviou uma mensagem que não pôde ser lida.";
    const std::string unwritable = "Não foi possível escrever uma mensagem para a central.";
    struct Case {
        const char* name;
        std::optional<std::string> frame;  // JSON the central sends; none: the client sends a bad gain
        bool atLogin;
        std::string text;
        const char* detail;  // in the diagnostic log
    };
    // Each frame is wrong in one way. The lone byte C3 opens a two-byte UTF-8 sequence, but a
    // quote follows it. The hundred nested arrays are properly closed, so depth alone gets them
    // refused. The last case has no frame: NaN has no form in JSON, so there it is the client's
    // own writing that fails.
    const Case cases[] = {
        {"not JSON", std::string(R"({"type":"ack","user":)"), false, unreadable, "syntax error"},
        {"not JSON instead of the welcome", std::string("welcome"), true, unreadable, "invalid literal"},
        {"a field of the wrong form", std::string(R"({"type":"tally","tally":5})"), false, unreadable, "field \"tally\""},
        {"text that is not UTF-8", std::string("{\"type\":\"profile\",\"serverName\":\"\xc3\"}"), false, unreadable,
         "ill-formed UTF-8"},
        {"nesting past the limit", "{\"type\":\"tally\",\"x\":" + std::string(100, '[') + std::string(100, ']') + "}", false,
         unreadable, "nested deeper"},
        {"a gain that is not finite", std::nullopt, false, unwritable, "not finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCentral central;
        auto client = this->client(central.invitation());
        // The log is shared by the cases and keeps growing. Searching from this length on keeps a
        // text left by an earlier case from satisfying a later one.
        const std::size_t logBefore = logText().size();
        std::shared_ptr<Wire> peer;
        if (c.atLogin) {
            client->join();
            peer = central.loggingIn();
            ASSERT_TRUE(peer);
            // The frame is built from raw text and sent as it is, because a Message would be
            // written as well-formed JSON and could not carry these faults.
            peer->sendMediaFrame(frameFor(*c.frame));
            ASSERT_TRUE(settle([&] { return !client->joining(); }));
        } else {
            peer = joined(*client, central);
            ASSERT_TRUE(peer);
            ASSERT_TRUE(client->connected()) << client->status();
            if (c.frame) {
                peer->sendMediaFrame(frameFor(*c.frame));
            } else {
                Message levels("levels");
                levels.channelGains = std::map<std::string, double>{{"Palco", std::nan("")}};
                ModelSessionProbe::send(*client, levels);
            }
            ASSERT_TRUE(settle([&] { return !client->connected(); }));
            EXPECT_EQ(client->sessionEndReason(), c.text);
        }
        // Equality, not a search: it also shows that nothing of the parser's detail reached the
        // operator. The log is then searched for the same text, and for the detail that belongs
        // there.
        EXPECT_EQ(client->status(), c.text);
        const std::string log = logText().substr(logBefore);
        EXPECT_NE(log.find("Desconexão: " + c.text), std::string::npos) << log;
        EXPECT_NE(log.find(c.text + " Detalhe: "), std::string::npos) << log;
        EXPECT_NE(log.find(c.detail), std::string::npos) << log;
        client->leave("Desconectado.", false);
    }
}

// A relay whose first answer is not JSON is told in the relay's words; the parser's go to the log.
TEST_F(ModelJoinTest, ARelayAnswerThatIsNotJsonIsToldInPlainWords) {
    FakeRelay relay([](RelayPeer& peer) {
        QWebSocket* ws = peer.ws;
        // Sends on the next turn of the event loop, after this handler has returned. With the
        // socket as the timer's context, the call is dropped if the socket is destroyed first.
        QTimer::singleShot(0, ws, [ws] { ws->sendTextMessage(QStringLiteral("pronto")); });
    });
    auto client = this->client(
        Invitation("127.0.0.1", 49640, "ana", scriptedKey, RelayInvitation(relay.url(), relayJoinToken("token"))));
    client->join();
    ASSERT_TRUE(settle([&] { return !client->joining(); }));
    EXPECT_EQ(client->status(), "Resposta inválida da ponte.");
    // The bracketed start is how the JSON library (nlohmann) labels its parse errors; it may stand
    // in the log behind "Detalhe:", while the status above is the plain sentence alone.
    EXPECT_NE(logText().find("Resposta inválida da ponte. Detalhe: [json.exception.parse_error"), std::string::npos);
    client->leave("Desconectado.", false);
}

TEST_F(ModelJoinTest, ACentralThatStopsAnsweringPingsIsLeftOnTheMonotonicClock) {
    ScriptedCentral central;
    auto client = this->client(central.invitation());
    auto now = std::chrono::steady_clock::now();
    // The model reads this variable as its clock, so the test moves 20 s on in an instant.
    // Heartbeats still run on real time, every 100 ms.
    client->sessionClock = [&now] { return now; };
    client->sessionTiming.heartbeatPeriod = 100ms;
    auto peer = joined(*client, central);
    ASSERT_TRUE(peer && client->connected());

    // Exactly 20 s of silence is still within the limit.
    now += 20s;
    // Two pings, because the first may have been on its way before the clock moved. The second
    // shows that a heartbeat ran with the full 20 s of silence and kept the session.
    ASSERT_TRUE(nextOfType(*peer, "ping"));
    ASSERT_TRUE(nextOfType(*peer, "ping"));
    EXPECT_TRUE(client->connected());

    // An acknowledged ping moves the limit on.
    Message pong("ack");
    pong.user = "ping";
    peer->send(pong);
    ASSERT_TRUE(settle([&] { return client->online().empty(); }));
    // The acknowledgement names nobody, so the online list may have been empty before it came and
    // the check above can pass early. Serving the loop for another 300 ms gives it time to be
    // handled before the clock moves again.
    runUntil([] { return false; }, 300ms);
    now += 20s;
    ASSERT_TRUE(nextOfType(*peer, "ping"));
    EXPECT_TRUE(client->connected());

    // The acknowledgement came at 20 s on the test's clock and the clock now stands at 40.001 s: a
    // silence of 20.001 s, the first value past the limit.
    now += 1ms;
    ASSERT_TRUE(settle([&] { return !client->connected(); }));
    EXPECT_EQ(client->status(), "A central deixou de responder por 20 s.");
}

TEST_F(ModelJoinTest, ChannelGainsGoOnlyToCentralsThatTakeThemAndOnlyForChannelsWithTheTalkRight) {
    // Version 3 is accepted but knows no channel levels; 4 is the first here that does, and 7
    // stands for later ones, which must not be shut out by a comparison with one exact version.
    for (const std::int64_t version : {3, 4, 7}) {
        SCOPED_TRACE(version);
        ScriptedCentral central;
        auto client = this->client(central.invitation());
        client->sessionTiming.heartbeatPeriod = 200ms;
        auto peer = joined(*client, central, welcome(version));
        ASSERT_TRUE(peer && client->connected());
        EXPECT_EQ(client->supportsChannelLevels(), version != 3);

        AudioLevelSettings levels;
        levels.channels["Palco"].sendDB = -6;
        levels.channels["Plateia"].sendDB = 3;
        client->setAudioLevels(levels);
        // The same settings again change nothing, so the count below asks for no third message:
        // one from connecting and one from the first call are enough.
        client->setAudioLevels(levels);
        // Whatever was sent before a mark sent now is all that was sent.
        ModelSessionProbe::send(*client, Message("marca"));
        std::vector<Message> sent;
        for (;;) {
            const auto got = next(*peer);
            ASSERT_TRUE(got.message);
            if (got.message->type == "marca") break;
            sent.push_back(*got.message);
        }
        const auto levelsSent = std::count_if(sent.begin(), sent.end(), [](const Message& m) { return m.type == "levels"; });
        if (version == 3) {
            EXPECT_EQ(levelsSent, 0);
            // Without levels there is no last message to look at, and the search below would have
            // nothing to find.
            continue;
        }
        EXPECT_GE(levelsSent, 2);  // one at connect, one per change
        // Searched from the back, because the message sent at connect came before the settings
        // were made. Of the two channels set, Plateia is left out for want of the talk right,
        // which leaves Palco at -6.
        const auto& last = *std::find_if(sent.rbegin(), sent.rend(), [](const Message& m) { return m.type == "levels"; });
        EXPECT_EQ(last.channelGains, (std::map<std::string, double>{{"Palco", -6}}));
    }
}

TEST_F(ModelJoinTest, HeardVoiceMarksItsSpeakerEvenWhenTurnedDown) {
    ScriptedCentral central;
    auto client = this->client(central.invitation());
    client->sessionTiming.activityPeriod = 50ms;
    auto peer = joined(*client, central);
    ASSERT_TRUE(peer && client->connected());
    client->setDisplayNames({{"bia", "Bia Luz"}});
    AudioLevelSettings muted;
    // Turns the output down to near silence: who is speaking has to follow from the voice
    // received, not from what comes out of the speaker.
    muted.outputDB = -80;
    client->setAudioLevels(muted);

    for (int i = 0; i < 25; ++i) {
        Message audio("audio");
        audio.user = "bia";
        audio.groups = std::vector<std::string>{"Palco"};
        audio.audio = *opusCoding().toLegacy(voiceFrame(i));
        peer->submit(audio, true, {});
        // Waits after the first frame, so the mark is seen to appear from a single one. The other
        // 24 then follow as a burst, about half a second of voice at 20 ms a frame.
        if (i == 0) {
            ASSERT_TRUE(settle([&] { return client->speakingUsers().contains("bia"); }));
        }
    }
    EXPECT_EQ(client->lastSpeaker(), client->shown("bia"));
    EXPECT_TRUE(client->heardUsers().contains("bia"));
    // Silence: the speaker drops out, the heard list keeps it.
    ASSERT_TRUE(settle([&] { return client->speakingUsers().empty(); }));
    EXPECT_TRUE(client->heardUsers().contains("bia"));
    EXPECT_EQ(client->lastSpeaker(), client->shown("bia"));

    client->leave("Desconectado.", false);
    EXPECT_TRUE(client->heardUsers().empty());
}

TEST_F(ModelJoinTest, AStoppedCentralEndsTheSessionWithTheConnectionsText) {
    auto central = std::make_unique<RunningCentral>(configuration());
    const auto& ana = central->accountOf("ana");
    auto client = this->client(Invitation("127.0.0.1", central->port(), "ana", ana.key, std::nullopt));
    client->join();
    // Also stops waiting when the attempt ends without a session, so a refusal fails at once on
    // the next line, with its status, instead of using up the whole wait.
    ASSERT_TRUE(settle([&] { return client->connected() || !client->joining(); }));
    ASSERT_TRUE(client->connected()) << client->status();
    EXPECT_EQ(client->serverName(), "Estúdio");
    EXPECT_TRUE(central->log.waitFor("ana conectado."));
    // Here the project's own central stops, and the client shows its text for a closed connection,
    // the same one a scripted peer causes by closing without a farewell.
    central->central.stop();
    ASSERT_TRUE(settle([&] { return !client->connected(); }));
    EXPECT_EQ(client->status(), "Conexão encerrada.");
}

}  // namespace
