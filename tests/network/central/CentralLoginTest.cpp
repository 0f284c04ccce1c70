// The central's start and stop, its listener credentials, and the login and probe handshake over
// real TLS on the loopback.

#include "network/central/CentralHarness.h"
#include "network/ChildProcess.h"

#include <QTcpSocket>
#include <QTimer>

#include <future>
#include <random>
#include <thread>

#include "protocol/Base64.h"
#include "protocol/Frame.h"
#include "client/LoginAnnouncement.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

// Runs a real central in-process on a loopback port and checks it from both sides: by what a
// client receives and by what the log callbacks collect. Most tests take standardConfiguration
// into a RunningCentral, then connect through logIn, or through connectAs followed by a hand-built
// first message, and read answers with next. TLS identity and login message are supplied
// separately, so a test can make them disagree. A client may see an answer before the matching log
// line exists, so such lines are generally awaited with waitFor or waitForCount before exact
// counts are compared. A user has one session at a time, so a session must be logged as ended
// before that user logs in again.
const std::string refusedText = "rejected(\"Acesso recusado.\")";
// The operator reads the refusal in Portuguese; the client gets the rendering.
const std::string refusedLine = "Sessão encerrada (não autenticada): Acesso recusado.";
// Expected both in the client's exception and in the central's log line, so a change of wording on
// either end shows up in FirstMessageRules.
constexpr const char* keyMismatchText = "A chave ou a senha não confere.";

// alice is an administrator; carol is disabled; dave also has a password.
CentralConfiguration standardConfiguration(bool withPassword = false) {
    CentralConfiguration configuration;
    configuration.name = "Estúdio";
    configuration.groupNames = std::vector<std::string>{"A", "B", "C"};
    auto alice = account("alice", {{"A", both}});
    alice.admin = true;
    auto bob = account("bob", {{"A", both}, {"B", listenOnly}});
    auto carol = account("carol", {{"A", both}});
    carol.enabled = false;
    auto dave = account("dave", {{"A", listenOnly}});
    // Salt and password key are set together, because the login-info service is offered only when
    // there is a salt. The key is random and belongs to no password, so tests using it must
    // present the key itself; PasswordLoginEndToEnd replaces it with a derived one.
    if (withPassword) {
        configuration.passwordSalt = PasswordLogin::salt();
        dave.passwordKey = randomKey();
    }
    configuration.accounts = {alice, bob, carol, dave};
    return configuration;
}

// Joins identity and key with one zero byte, giving "a", NUL, key for account a. The byte is
// appended as a character because a zero inside a C string literal would end the text there. The
// identity is taken by value since it is extended in place.
std::string credential(std::string identity, const std::string& key) {
    identity.push_back('\0');
    identity += key;
    return identity;
}

// A user with a password has two TLS identities, the plain name and this prefixed one, each with
// its own key. Which one a connection used decides which kind of login the central accepts on it.
std::string passwordIdentityOf(const std::string& user) {
    std::string identity(PasswordLogin::identityPrefix);
    identity += user;
    return identity;
}

// Counts whole-line matches in a snapshot and does not wait, so the lines must already have been
// logged when the snapshot is taken.
int countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

}  // namespace

// The accounts go in as b, a, c to prove the sorting. b has a password and yields two entries, a
// yields one, and the disabled c yields none, which makes three; the password identity is expected
// ahead of the plain names.
TEST(CentralCredentialsTest, EnabledAccountsWithPasswordsSorted) {
    CentralConfiguration configuration;
    auto b = account("b", {});
    b.passwordKey = randomKey();
    auto a = account("a", {});
    auto c = account("c", {});
    c.enabled = false;
    configuration.accounts = {b, a, c};
    EXPECT_EQ(Central::credentials(configuration),
              (std::vector<std::string>{credential(passwordIdentityOf("b"), *b.passwordKey), credential("a", a.key),
                                        credential("b", b.key)}));

    auto changed = configuration;
    changed.accounts[1].groups["X"] = both;  // rights play no part
    EXPECT_EQ(Central::credentials(changed), Central::credentials(configuration));
    // With nothing but a disabled account the list is empty rather than an error.
    configuration.accounts = {c};
    EXPECT_TRUE(Central::credentials(configuration).empty());
}

TEST(CentralStartTest, StopBeforeAnyStartOnlyLogs) {
    // Passing false claims a port without starting, so stop meets a central that never ran. The
    // comparison with the whole log shows that it writes exactly one line, and has written it by
    // the time it returns.
    RunningCentral running(standardConfiguration(), false);
    running.central.stop();
    EXPECT_EQ(running.log.all(), std::vector<std::string>{"Central encerrada."});
}

TEST(CentralStartTest, SecondStartIsRefusedAndTheFirstKeepsServing) {
    RunningCentral running(standardConfiguration());
    EXPECT_TRUE(running.log.contains("Central pronta na porta " + std::to_string(running.port()) + "."));
    try {
        running.central.start(running.configuration);
        FAIL() << "second start accepted";
    } catch (const NetworkFailure& failure) {
        EXPECT_EQ(failure.error, VeltranoError::rejected);
        EXPECT_EQ(failure.description(), "Central já iniciada.");
    }
    // A login after the refused start shows that the refusal left the first listener and its
    // credentials in place.
    auto bob = logIn(running, "bob");
    bob->send(Message("ping"));
    // The default Message stands in when no answer came, so a missing ack fails the comparison
    // instead of dereferencing an empty optional.
    EXPECT_EQ(next(*bob).message.value_or(Message()).type, "ack");
}

TEST(CentralStartTest, InvalidConfigurationIsThrownBeforeAnythingOpens) {
    RunningCentral running(standardConfiguration(), false);
    // The change is made on a copy without accounts, leaving the harness's own configuration
    // valid.
    auto broken = running.configuration;
    broken.accounts.clear();
    try {
        running.central.start(broken);
        FAIL() << "invalid configuration accepted";
    } catch (const NetworkFailure& failure) {
        EXPECT_EQ(failure.error, VeltranoError::invalidConfiguration);
    }
    // An invalid configuration leaves no log line at all, unlike a listener that cannot open,
    // which is both logged and thrown.
    EXPECT_TRUE(running.log.all().empty());
}

TEST(CentralStartTest, ListenerThatCannotOpenIsLoggedAndThrownAndALaterStartWorks) {
    RunningCentral running(standardConfiguration(), false);
    // Held by pointer so that the port can be released halfway through the test. The central is
    // started directly, not through startOnFreePort, which would move on to another port and hide
    // the failure.
    auto blocker = std::make_unique<QTcpServer>();
    ASSERT_TRUE(blocker->listen(QHostAddress::Any, running.port()));
    std::string text;
    try {
        running.central.start(running.configuration);
        ADD_FAILURE() << "started on a port in use";
    } catch (const TransportFailure& failure) {
        text = failure.what();
    }
    // What the operator reads is ours; the system's own words are the detail.
    EXPECT_EQ(text, "A porta já está em uso por outro programa.");
    EXPECT_EQ(running.log.all(), std::vector<std::string>{"Falha na central: " + text});
    // Must be fatal on mismatch, because the next line indexes the first element.
    ASSERT_EQ(running.details.all().size(), 1u);
    EXPECT_TRUE(running.details.all()[0].starts_with("Falha na central: " + text + " Detalhe: ")) << running.details.all()[0];
    EXPECT_TRUE(running.failures.all().empty());
    // The port has to be free before the second start, which reuses the same configuration and so
    // the same port.
    blocker.reset();
    running.central.start(running.configuration);
    logIn(running, "bob");
}

TEST(CentralStartTest, StopEndsEverySessionAndKeepsTheUsersForTheNextStart) {
    RunningCentral running(standardConfiguration());
    auto bob = logIn(running, "bob");
    running.central.stop();
    EXPECT_TRUE(running.log.contains("Central encerrada."));
    // Both endings are accepted: the client may read a final error message first, or find the
    // connection already gone.
    auto after = next(*bob);
    EXPECT_TRUE(after.failure || (after.message && after.message->type == "error"));
    // A central that does not run admits nobody.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, running.port());
    EXPECT_FALSE(raw.waitForConnected(2000) && raw.waitForReadyRead(500));

    running.central.start(running.configuration);
    auto again = logIn(running, "bob");
    again->send(Message("ping"));
    // The list holds bob once, so the session from before the stop left no entry that would block
    // or duplicate the new one.
    EXPECT_EQ(next(*again).message.value_or(Message()).online, std::vector<std::string>{"bob"});
}

// Its clients read the central's end as the end of the TLS session, not as a connection that
// merely ceased: also when the central goes at once (with the application that ends).
TEST(CentralStartTest, AStopOrTheCentralsEndTellsEveryClient) {
    // The end action receives the owning pointer by reference, so that the destruction case can
    // reset it while the stop case merely calls through it.
    struct Case {
        const char* name;
        std::function<void(std::unique_ptr<RunningCentral>&)> end;
    };
    const Case cases[] = {
        {"stop", [](std::unique_ptr<RunningCentral>& running) { running->central.stop(); }},
        {"destruction", [](std::unique_ptr<RunningCentral>& running) { running.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto running = std::make_unique<RunningCentral>(standardConfiguration());
        // A copy, because the configuration that holds the account disappears with the harness in
        // the destruction case.
        const Account bob = running->accountOf("bob");
        // The TLS layer takes the decoded key bytes, while the login message below carries the
        // same key in its Base64 text form.
        RawPeer client(running->port(), bob.id, base64Decode(bob.key).value());
        ASSERT_TRUE(client.isEncrypted());
        const Bytes login = encodeFrame(loginMessage(bob.id, bob.key));
        client.write(std::string(login.begin(), login.end()));
        // Reading the welcome first ensures that an established session is being ended, and that
        // no unread message precedes the end of the stream.
        ASSERT_EQ(client.readMessages(1).at(0).type, "welcome");
        c.end(running);
        EXPECT_TRUE(client.endedByPeer());
    }
}

TEST(CentralStartTest, OverlappingStartsAndStopsFromManyThreadsAreSerialised) {
    RunningCentral running(standardConfiguration(), false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Seeding with the thread number fixes each thread's sequence of starts and stops from
            // run to run; only the interleaving of the 40 calls varies.
            std::mt19937 random(static_cast<unsigned>(t));
            for (int i = 0; i < 10; ++i) {
                if (random() % 2) {
                    try {
                        running.central.start(running.configuration);
                    } catch (const NetworkFailure& failure) {
                        // A start that loses the race may fail only in this way. An exception of
                        // another type would leave the thread function and terminate the whole
                        // process.
                        EXPECT_EQ(failure.description(), "Central já iniciada.");
                    }
                } else {
                    running.central.stop();
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // The random calls may leave the central running or stopped. This stop makes the state known,
    // so the start below cannot be refused as a second one.
    running.central.stop();
    running.central.start(running.configuration);
    logIn(running, "bob");
}

TEST(CentralStartTest, LoginInfoServiceOnlyWithASaltAndReadyWhenStartReturns) {
    RunningCentral plain(standardConfiguration());
    auto none = PasswordLogin::localInfo("127.0.0.1", static_cast<std::uint16_t>(plain.port() + 2));
    ASSERT_TRUE(runUntilReady(none, patience));
    // The service would be on port + 2; without a salt nothing answers there, and the stored
    // failure is rethrown by get.
    EXPECT_THROW(none.get(), NetworkFailure);

    RunningCentral offering(standardConfiguration(true));
    auto info = PasswordLogin::localInfo("127.0.0.1", static_cast<std::uint16_t>(offering.port() + 2));
    ASSERT_TRUE(runUntilReady(info, patience));
    // The record is asked for on port + 2 but names the central's own port, which is where the
    // client must log in afterwards.
    EXPECT_EQ(info.get(), (PasswordLogin::Info{"Estúdio", *offering.configuration.passwordSalt, offering.port()}));
}

// Every way into the central that must end in a refusal, beside the two that must get in.
TEST(CentralLoginTest, FirstMessageRules) {
    RunningCentral running(standardConfiguration(true));
    const auto& alice = running.accountOf("alice");
    const auto& bob = running.accountOf("bob");
    const auto& carol = running.accountOf("carol");
    const auto& dave = running.accountOf("dave");
    const std::string passwordIdentity = passwordIdentityOf("dave");

    // refused means that TLS succeeded and the first message was turned down with an error.
    // noHandshake means that identity or key already failed in TLS, so no message ever arrives.
    enum class Outcome { welcome, refused, probeResult, noHandshake };
    // Takes the message by value, changes it and hands it back, so each variation fits into one
    // expression in the table.
    auto with = [](Message message, std::function<void(Message&)> change) {
        change(message);
        return message;
    };
    // identity and tlsKey feed the TLS handshake, first is the message sent inside it. Keeping
    // them apart lets a case combine a good handshake with a bad login.
    struct Case {
        const char* name;
        std::string identity;
        std::string tlsKey;
        Message first;
        Outcome outcome;
    };
    // Proving a key is not enough: the login must match the identity of the handshake. In "another
    // user's right key", TLS runs as bob while the message holds alice's correct name and key, and
    // it is refused. The same goes for passwordLogin, which must agree with the kind of identity.
    // An empty key must not pass as equal to a password key that an account does not have.
    const std::vector<Case> cases = {
        {"right key", "bob", bob.key, loginMessage("bob", bob.key), Outcome::welcome},
        {"wrong TLS key", "bob", randomKey(), loginMessage("bob", bob.key), Outcome::noHandshake},
        {"unknown user", "zed", randomKey(), loginMessage("zed", bob.key), Outcome::noHandshake},
        {"disabled account's own key", "carol", carol.key, loginMessage("carol", carol.key), Outcome::noHandshake},
        {"disabled account named", "bob", bob.key, loginMessage("carol", carol.key), Outcome::refused},
        {"user without account", "bob", bob.key, loginMessage("zed", bob.key), Outcome::refused},
        {"wrong key in login", "bob", bob.key, loginMessage("bob", alice.key), Outcome::refused},
        {"another user's right key", "bob", bob.key, loginMessage("alice", alice.key), Outcome::refused},
        {"empty password key without password", "bob", bob.key,
         with(loginMessage("bob", ""), [](Message& m) { m.passwordLogin = true; }), Outcome::refused},
        {"empty password key as administrator", "bob", bob.key,
         with(loginMessage("alice", ""), [](Message& m) { m.passwordLogin = true; }), Outcome::refused},
        {"password key over the invitation identity", "dave", dave.key,
         with(loginMessage("dave", *dave.passwordKey), [](Message& m) { m.passwordLogin = true; }), Outcome::refused},
        {"invitation key over the password identity", passwordIdentity, *dave.passwordKey,
         loginMessage("dave", dave.key), Outcome::refused},
        {"password login", passwordIdentity, *dave.passwordKey,
         with(loginMessage("dave", *dave.passwordKey), [](Message& m) { m.passwordLogin = true; }), Outcome::welcome},
        {"ping first", "bob", bob.key, Message("ping"), Outcome::refused},
        {"login without key", "bob", bob.key, with(loginMessage("bob", ""), [](Message& m) { m.key.reset(); }), Outcome::refused},
        {"login without user", "bob", bob.key, with(loginMessage("bob", bob.key), [](Message& m) { m.user.reset(); }), Outcome::refused},
        {"probe", "bob", bob.key, with(loginMessage("bob", bob.key), [](Message& m) { m.type = "probe"; }), Outcome::probeResult},
        {"probe with a wrong key", "bob", bob.key, with(loginMessage("bob", alice.key), [](Message& m) { m.type = "probe"; }), Outcome::refused},
    };

    // Tallied while the table runs and compared with the log afterwards: the present cases give 12
    // refusals and 3 failed handshakes. A new case adjusts the totals by itself.
    int refusals = 0;
    int handshakesRefused = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto wire = connectAs(running.port(), c.identity, c.tlsKey);
        wire->submit(c.first, false, {});
        auto answer = next(*wire);
        ASSERT_FALSE(answer.timedOut);
        switch (c.outcome) {
        case Outcome::welcome: {
            ASSERT_TRUE(answer.message);
            EXPECT_EQ(answer.message->type, "welcome");
            EXPECT_EQ(answer.message->user, c.first.user);
            // The number this session has among the user's sessions: with no earlier disconnection
            // it is 0 + 1 = 1. Waiting for that many disconnections after the close keeps a later
            // case with the same user from meeting a session that is still open.
            const int sessions = running.log.count(*c.first.user + " desconectado.") + 1;
            ASSERT_TRUE(running.log.waitForCount(*c.first.user + " conectado.", sessions));
            wire->close();
            ASSERT_TRUE(running.log.waitForCount(*c.first.user + " desconectado.", sessions));
            break;
        }
        case Outcome::refused: {
            ++refusals;
            ASSERT_TRUE(answer.message);
            EXPECT_EQ(answer.message->type, "error");
            // One text for every refusal, whether the user, the key or the message type was wrong,
            // so the client cannot tell which it was.
            EXPECT_EQ(answer.message->error, refusedText);
            // The error is the last thing sent; the next read must find the connection ended.
            EXPECT_TRUE(next(*wire).failure);
            break;
        }
        case Outcome::probeResult: {
            ASSERT_TRUE(answer.message);
            EXPECT_EQ(answer.message->type, "probeResult");
            EXPECT_EQ(answer.message->serverName, "Estúdio");
            EXPECT_EQ(answer.message->protocolVersion, 7);
            // A probe is answered once and then disconnected, without becoming a session.
            EXPECT_TRUE(next(*wire).failure);
            break;
        }
        case Outcome::noHandshake:
            ++handshakesRefused;
            EXPECT_FALSE(answer.message);
            // Both ends say what happened in Portuguese; the library's words are kept apart.
            try {
                // When next has neither timed out nor delivered a message, it has stored a
                // failure, so the pointer is not null here.
                std::rethrow_exception(answer.failure);
            } catch (const TransportFailure& failure) {
                EXPECT_EQ(failure.reason, TransportFailure::Reason::keyMismatch) << failure.detail;
                EXPECT_STREQ(failure.what(), keyMismatchText);
            } catch (const std::exception& other) {
                ADD_FAILURE() << other.what();
            }
            break;
        }
    }
    EXPECT_EQ(countOf(running.log.all(), refusedLine), refusals);
    const std::string handshakeLine = std::string("Sessão encerrada (não autenticada): ") + keyMismatchText;
    // waitForCount is satisfied by that many lines or more, so the exact count that follows is
    // needed to rule out surplus ones.
    EXPECT_TRUE(running.log.waitForCount(handshakeLine, handshakesRefused));
    EXPECT_EQ(countOf(running.log.all(), handshakeLine), handshakesRefused);
    // The library's own account of each goes to the diagnostic log alone.
    ASSERT_TRUE(runUntil([&] { return static_cast<int>(running.details.all().size()) >= handshakesRefused; }, patience));
    for (const auto& detail : running.details.all()) {
        EXPECT_TRUE(detail.starts_with(handshakeLine + " Detalhe: ")) << detail;
        // " Detalhe: " has 10 characters, so the line passes only if at least two more follow,
        // which means that the library's text is not missing.
        EXPECT_GT(detail.size(), handshakeLine.size() + 11) << detail;
    }
}

TEST(CentralLoginTest, SecondLoginOfAConnectedUserIsRefusedAndProbesStillWork) {
    RunningCentral running(standardConfiguration());
    auto first = logIn(running, "bob");
    const auto& key = running.accountOf("bob").key;

    // Identity and key are both correct, so the handshake succeeds and only the existing session
    // can be the reason for the refusal.
    auto second = connectAs(running.port(), "bob", key);
    second->send(loginMessage("bob", key));
    auto refused = next(*second);
    ASSERT_TRUE(refused.message);
    EXPECT_EQ(refused.message->error, "alreadyConnected");
    EXPECT_TRUE(next(*second).failure);
    // The line names bob instead of "não autenticada", because his login had been verified before
    // the duplicate was found.
    EXPECT_TRUE(running.log.waitFor("Sessão encerrada (bob): Usuário já conectado em outra sessão."));

    auto probe = connectAs(running.port(), "bob", key);
    Message asking = loginMessage("bob", key);
    asking.type = "probe";
    probe->send(asking);
    auto result = next(*probe);
    ASSERT_TRUE(result.message);
    EXPECT_EQ(result.message->type, "probeResult");

    // The first session must be untouched by the refused login and the probe: it still answers,
    // echoes the request number 5 and lists bob once.
    Message ping("ping");
    ping.requestID = 5;
    first->send(ping);
    auto ack = next(*first);
    ASSERT_TRUE(ack.message);
    EXPECT_EQ(ack.message->requestID, 5u);
    EXPECT_EQ(ack.message->online, std::vector<std::string>{"bob"});
    EXPECT_FALSE(running.log.contains("bob desconectado."));
}

// 64 routing sessions fill the router; the 65th login is refused by it. With 80 connections
// pending or logged in, the 81st takes the place of the oldest connection still waiting to log in,
// which is closed without a byte, while the sessions go on.
TEST(CentralLoginTest, RouterCapacityAndTheAdmissionLimit) {
    CentralConfiguration configuration;
    std::vector<std::string> names;
    // Builds u100 for i = 0 up to u164 for i = 64, one account more than the router has room for.
    for (int i = 0; i < 65; ++i) names.push_back(std::to_string(100 + i).insert(0, 1, 'u'));
    for (const auto& name : names) configuration.accounts.push_back(account(name, {{"A", both}}));
    RunningCentral running(configuration);

    std::vector<std::shared_ptr<Wire>> sessions;
    // Each wire stays in the vector, since dropping one could free the place that the 65th login
    // must find taken.
    for (int i = 0; i < 64; ++i) sessions.push_back(logIn(running, names[static_cast<std::size_t>(i)]));
    const auto& last = running.accountOf("u164");
    auto refused = connectAs(running.port(), "u164", last.key);
    refused->send(loginMessage("u164", last.key));
    auto answer = next(*refused);
    ASSERT_TRUE(answer.message);
    EXPECT_EQ(answer.message->error, "capacityReached");
    EXPECT_TRUE(next(*refused).failure);
    ASSERT_TRUE(running.log.waitFor("Sessão encerrada (u164): Limite de participantes da central atingido."));
    EXPECT_TRUE(running.log.waitFor("u164 desconectado."));  // its entry goes again
    refused.reset();

    // Plain TCP connections that never begin TLS, so they stay pending: 64 sessions + 16 = 80.
    // They are opened one after another, which makes the front one the oldest.
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < 16; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, running.port());
        ASSERT_TRUE(socket->waitForConnected(patienceMs));
        silent.push_back(std::move(socket));
    }
    QTcpSocket extra;
    extra.connectToHost(QHostAddress::LocalHost, running.port());
    ASSERT_TRUE(extra.waitForConnected(patienceMs));
    auto& oldest = *silent.front();
    // The short blocking wait lets the socket notice the remote close; its state would otherwise
    // lag behind.
    ASSERT_TRUE(runUntil([&] { oldest.waitForReadyRead(50); return oldest.state() == QAbstractSocket::UnconnectedState; }, patience));
    EXPECT_EQ(oldest.readAll().size(), 0);
    // Starts at 1 because the front socket has been displaced. The brief wait gives a close that
    // is already on its way the chance to show before the state is read.
    for (std::size_t i = 1; i < silent.size(); ++i) {
        silent[i]->waitForReadyRead(10);
        EXPECT_EQ(silent[i]->state(), QAbstractSocket::ConnectedState) << i;
    }
    extra.waitForReadyRead(10);
    EXPECT_EQ(extra.state(), QAbstractSocket::ConnectedState);

    Message ping("ping");
    sessions.front()->send(ping);
    auto ack = next(*sessions.front());
    ASSERT_TRUE(ack.message);
    // Still 64: the refused u164 is not online, and the displacement cost no session its place.
    EXPECT_EQ(ack.message->online.value_or(std::vector<std::string>{}).size(), 64u);
}

// The timer runs from admission, so a client that never even starts TLS is dropped too.
TEST(CentralLoginTest, ConnectionThatSendsNothingIsClosedAfterEightSeconds) {
    RunningCentral running(standardConfiguration());
    QTcpSocket silent;
    // Taken before both the reference timer and the connection start, so the measured time
    // includes connecting and cannot come out shorter than the central's own wait.
    const auto began = std::chrono::steady_clock::now();
    // A timer of the same length on an event loop beside it: how late that one fires shows how
    // late this machine runs timers right now, so a busy machine moves the upper bound with it.
    std::optional<std::chrono::steady_clock::time_point> referenceFired;
    QTimer::singleShot(Central::loginTimeout, [&] { referenceFired = std::chrono::steady_clock::now(); });
    silent.connectToHost(QHostAddress::LocalHost, running.port());
    ASSERT_TRUE(silent.waitForConnected(patienceMs));
    ASSERT_TRUE(runUntil([&] { silent.waitForReadyRead(50); return silent.state() == QAbstractSocket::UnconnectedState; }, patience));
    const auto waited = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(runUntil([&] { return referenceFired.has_value(); }, patience));
    // How far the reference overshot its set length. If it fired 400 ms late, the upper bound
    // below becomes the login timeout plus 3.4 s.
    const auto lateness = *referenceFired - began - Central::loginTimeout;
    EXPECT_GE(waited, 7500ms);
    EXPECT_LE(waited, Central::loginTimeout + lateness + 3s) << "the reference timer fired "
        << std::chrono::duration_cast<std::chrono::milliseconds>(lateness).count() << " ms late";
    EXPECT_TRUE(running.log.waitFor("Sessão encerrada (não autenticada): Conexão encerrada."));
}

TEST(CentralLoginTest, PasswordLoginEndToEnd) {
    auto configuration = standardConfiguration(true);
    configuration.passwordSalt = PasswordLogin::salt();
    // The stored key must be derived from the very salt the central will publish, or the key the
    // client derives later would not match.
    for (auto& a : configuration.accounts)
        if (a.id == "dave") a.passwordKey = PasswordLogin::derive("senha secreta", "dave", *configuration.passwordSalt);
    RunningCentral running(configuration);

    auto info = PasswordLogin::localInfo("127.0.0.1", static_cast<std::uint16_t>(running.port() + 2));
    ASSERT_TRUE(runUntilReady(info, patience));
    const auto record = info.get();
    // Uses the salt received from the service, not the one in the configuration, so the login
    // below succeeds only if the service published the right one.
    auto derived = PasswordLogin::deriveInBackground("senha secreta", "dave", record.salt);
    ASSERT_TRUE(runUntilReady(derived, patience));
    const std::string key = derived.get();

    // The derived key serves twice, as the pre-shared key of the handshake and as the key in the
    // message, and passwordLogin has to be set to go with the password identity.
    auto wire = connectAs(running.port(), passwordIdentityOf("dave"), key);
    Message login = loginMessage("dave", key);
    login.passwordLogin = true;
    wire->send(login);
    auto welcome = next(*wire);
    ASSERT_TRUE(welcome.message);
    EXPECT_EQ(welcome.message->type, "welcome");
    EXPECT_EQ(welcome.message->user, "dave");
    EXPECT_EQ(record.port, running.port());
}

// An independent TLS peer: OpenSSL's own client logs in with the pre-shared key.
TEST(CentralLoginTest, OpensslClientLogsIn) {
    RunningCentral running(standardConfiguration());
    const auto& bob = running.accountOf("bob");
    const Bytes key = base64Decode(bob.key).value();
    // The account stores the key in Base64, whereas the -psk option expects hexadecimal.
    QByteArray hex = QByteArray(reinterpret_cast<const char*>(key.data()), static_cast<qsizetype>(key.size())).toHex();

    // -quiet keeps session details out of the output and errors are not merged into it, so what is
    // read back consists of the central's frames. -ign_eof keeps the client running if its input
    // ends.
    ChildProcess client("openssl",
                        {"s_client", "-quiet", "-ign_eof", "-tls1_2", "-cipher", "PSK-AES128-GCM-SHA256", "-psk_identity", "bob",
                         "-psk", hex.toStdString(), "-connect", "127.0.0.1:" + std::to_string(running.port())},
                        {.mergeErrors = false});
    ASSERT_TRUE(client.started()) << client.error();
    const Bytes frame = encodeFrame(loginMessage("bob", bob.key));
    ASSERT_TRUE(client.write(std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size())));

    FrameReader reader;
    std::optional<Message> welcome;
    // How much of the accumulated output the reader has already been given. If the output grows
    // from 10 to 30 bytes, only the last 20 are fed; repeating the first 10 would upset the
    // framing.
    std::size_t fed = 0;
    ASSERT_TRUE(runUntil([&] {
        client.readSome(50ms);
        reader.feed(std::string_view(client.output()).substr(fed));
        fed = client.output().size();
        if (auto json = reader.next()) welcome = decodeMessage(*json);
        return welcome.has_value();
    }, patience));
    EXPECT_EQ(welcome->type, "welcome");
    EXPECT_EQ(welcome->user, "bob");
    EXPECT_TRUE(running.log.waitFor("bob conectado."));
    // SIGKILL leaves the client no chance to end TLS properly, so the central must log the
    // disconnection from the loss of the connection alone.
    client.signal(SIGKILL);
    client.waitForExit(patience);
    EXPECT_TRUE(running.log.waitFor("bob desconectado."));
}
