/*
 * Drives a RelayHost over real sockets, with a fake relay on one side and a plain TCP listener in
 * the central's place on the other. HostRig holds all three: start() registers the host,
 * fromRelay() plays control messages to it, and bridges() and reported() show what the host did in
 * response. Most of that happens away from the test thread, so tests poll with eventually() and
 * take a lock before reading shared peer state or failures. Where nothing should happen, they
 * sleep briefly and then check that nothing did. The tests cover refused starts, registration, bad
 * control messages, the bridge limit, repeated ids and stopping.
 */
#include <gtest/gtest.h>

#include <QUuid>

#include <future>
#include <poll.h>

#include "network/FailureOf.h"
#include "network/relay/FakeRelay.h"
#include "relay/RelayHost.h"

using namespace veltrano;
using namespace veltrano::testing;
using namespace std::chrono_literals;

namespace {

// 32 characters is a length the host accepts; the same text with 31 is refused in
// UnusableStartsOpenNothing.
const std::string hostToken(32, 'k');

// Registers every "host" socket; answers "bridge" sockets with "ready" only when asked to.
class HostRig {
public:
    // bridgesReady is captured by value because the callback runs for sockets that connect long
    // after this constructor has returned.
    explicit HostRig(bool bridgesReady = true, RelayHost::Timing timing = quick())
        : relay([bridgesReady](RelayPeer& peer) {
              if (peer.path == "/host") peer.ws->sendTextMessage(R"({"type":"registered","relay":"teste"})");
              if (peer.path == "/bridge" && bridgesReady) peer.ws->sendTextMessage(R"({"type":"ready"})");
          }),
          host(timing) {}

    // Pings come often, while the waits for a pong or a "ready" outlast any test: the fake relay
    // answers each at once, and a busy machine must not make it look silent.
    static RelayHost::Timing quick() {
        RelayHost::Timing timing;
        timing.pingPause = 300ms;
        timing.pongTimeout = patience;
        timing.readyTimeout = patience;
        // Kept this low so that a third announcement is already one too many.
        timing.mostBridges = 2;
        return timing;
    }

    // Returns once the relay has registered the host and throws if the start fails, so control is
    // set only after a successful start. The host's own socket is the first to reach the relay,
    // which makes it peer 0; bridges come after it.
    void start(std::optional<PasswordLogin::Info> info = std::nullopt) {
        host.start(relay.url(), hostToken, central.port(), info, [this](std::string text) {
            std::lock_guard guard(lock);
            failures.push_back(std::move(text));
        });
        control = relay.peer(0);
    }

    // The socket is a Qt object that belongs to the relay's side, so the send goes through
    // relay.run instead of being made directly from the test thread.
    void fromRelay(const QString& text) {
        relay.run([&] { control->ws->sendTextMessage(text); });
    }

    // With a UUID as id and the default 64-character ticket the host accepts this message. A
    // ticket of 63 or 65 characters makes it invalid, which the control message test relies on.
    static QString incoming(const std::string& id, std::size_t ticketLength = 64) {
        return QString::fromStdString(R"({"type":"incoming","id":")" + id + R"(","ticket":")" +
                                      std::string(ticketLength, 't') + R"("})");
    }

    // Returns a copy, so callers can compare or poll it without holding the lock while the
    // callback appends.
    std::vector<std::string> reported() {
        std::lock_guard guard(lock);
        return failures;
    }

    // False means either that the peer was still open when the wait ran out or that it closed with
    // another code. The lock is taken afresh for each poll, so the relay can record the close in
    // between.
    bool closedWithGoingAway(RelayPeer& peer) {
        if (!eventually([&] {
                std::lock_guard guard(peer.lock);
                return peer.closed;
            }))
            return false;
        std::lock_guard guard(peer.lock);
        return peer.closeCode == 1001;
    }

    // Lists bridges in the relay's peer order, so the oldest comes first. Closed bridges stay in
    // the list: its size tells how many were ever opened, while host.bridgeCount() tells how many
    // the host still holds.
    std::vector<std::shared_ptr<RelayPeer>> bridges() {
        std::vector<std::shared_ptr<RelayPeer>> found;
        for (std::size_t i = 0; i < relay.peerCount(); ++i)
            if (auto peer = relay.peer(i); peer->path == "/bridge") found.push_back(peer);
        return found;
    }

    FakeRelay relay;
    PlainListener central;
    RelayHost host;
    std::shared_ptr<RelayPeer> control;
    // Guards failures, which the host's callback writes and the test reads.
    std::mutex lock;
    std::vector<std::string> failures;
};

// The braces are left out to give the plain 36-character form; the host treats an id that is not a
// UUID as an invalid control message.
std::string uuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

TEST(RelayHostTest, UnusableStartsOpenNothing) {
    HostRig rig;
    struct Case {
        const char* what;
        std::string url;
        std::string token;
        std::uint16_t port;
        VeltranoError error;
        std::string text;
    };
    const Case cases[] = {
        {"a 31-character token", rig.relay.url(), std::string(31, 'k'), 5000, VeltranoError::invalidConfiguration,
         "Configuração ou convite inválido."},
        {"port 0", rig.relay.url(), hostToken, 0, VeltranoError::invalidConfiguration, "Configuração ou convite inválido."},
        {"an http relay", "http://ponte.example", hostToken, 5000, VeltranoError::rejected,
         "A ponte na internet precisa de HTTPS/WSS com certificado válido."},
        {"a path", "https://ponte.example/x", hostToken, 5000, VeltranoError::rejected,
         "Informe o endereço HTTPS da ponte, sem caminho ou credenciais."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new host for each case, so that no case depends on what an earlier start left behind.
        RelayHost host;
        const auto [error, text] = failureOf([&] { host.start(c.url, c.token, c.port, std::nullopt, {}); });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(text, c.text);
    }
    // The first two cases name this rig's relay, so zero peers shows they were refused before a
    // socket was opened.
    EXPECT_EQ(rig.relay.peerCount(), 0u);
}

TEST(RelayHostTest, RegistersSendsTheLoginInformationAndRefusesASecondStart) {
    HostRig rig;
    rig.start(PasswordLogin::Info{"Estúdio 2", "c2FsdA==", 49640});
    ASSERT_TRUE(rig.control);
    EXPECT_EQ(rig.control->path, "/host");
    EXPECT_EQ(rig.control->authorization, "Bearer " + hostToken);
    // The login information is sent over the socket, and start() may return before the relay has
    // read it.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(rig.control->lock);
        return !rig.control->text.empty();
    }));
    {
        std::lock_guard guard(rig.control->lock);
        // Comparing parsed JSON makes key order and spacing irrelevant. The port is the one from
        // the login information, not the central's port given to start().
        EXPECT_EQ(nlohmann::json::parse(rig.control->text.front().toStdString()),
                  (nlohmann::json{{"type", "loginInfo"}, {"name", "Estúdio 2"}, {"salt", "c2FsdA=="}, {"port", 49640}}));
    }
    const auto [error, text] = failureOf([&] { rig.host.start(rig.relay.url(), hostToken, 5000, std::nullopt, {}); });
    EXPECT_EQ(error, VeltranoError::invalidConfiguration);
    // Still one peer: the refused second start opened no socket, and the checks below show that
    // the first registration goes on.
    EXPECT_EQ(rig.relay.peerCount(), 1u);
    std::this_thread::sleep_for(1s);  // a few keepalive rounds: the relay answers every ping
    EXPECT_TRUE(rig.reported().empty());
    std::lock_guard guard(rig.control->lock);
    EXPECT_FALSE(rig.control->closed);
}

// A login record that does not reach the relay must not leave a host that looks published: the
// start fails, and password-login participants are not left facing a relay without the record.
TEST(RelayHostTest, LoginInformationThatCannotBeSentFailsTheStart) {
    HostRig rig;
    const auto [error, text] = failureOf([&] {
        // The byte 0xfa cannot occur in UTF-8, so this name cannot go into a JSON text message.
        // The literal is split because "d" is a hexadecimal digit and would otherwise be read as
        // part of the escape.
        rig.host.start(rig.relay.url(), hostToken, rig.central.port(), PasswordLogin::Info{"Est\xfa" "dio", "c2FsdA==", 49640},
                       {});
    });
    EXPECT_EQ(error, VeltranoError::invalidConfiguration);
    EXPECT_EQ(text, "Configuração ou convite inválido.");
    // The socket does exist here: the failure comes after connecting, unlike the refusals that
    // open nothing.
    const auto control = rig.relay.peer(0);
    ASSERT_TRUE(control);
    rig.host.stop();  // as the caller does after a failed start
    EXPECT_TRUE(rig.closedWithGoingAway(*control));
    std::lock_guard guard(control->lock);
    EXPECT_TRUE(control->text.empty());
}

TEST(RelayHostTest, AWrongAnswerToTheHostSocketFailsTheStartAndClosesIt) {
    // "ready" is the answer for a bridge; a host socket has to be told "registered".
    FakeRelay relay([](RelayPeer& peer) { peer.ws->sendTextMessage(R"({"type":"ready"})"); });
    RelayHost host;
    const auto [error, text] = failureOf([&] { host.start(relay.url(), hostToken, 5000, std::nullopt, {}); });
    EXPECT_EQ(text, "Resposta inválida da ponte.");
    auto peer = relay.peer(0);
    // stop() is not called and the host is still in scope, so the close has to come from the
    // failed start itself.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard guard(peer->lock);
        return peer->closed && peer->closeCode == 1001;
    }));
}

TEST(RelayHostTest, StopWhileWaitingForRegistrationFailsTheStart) {
    FakeRelay relay([](RelayPeer&) {});  // never answers
    RelayHost::Timing timing;
    timing.readyTimeout = 2 * patience;  // outlasts the test: only the stop can end the start
    RelayHost host(timing);
    // start() blocks until it is registered, so it needs a thread of its own. The future is
    // declared after the host and its destructor waits for the call, so the host outlives the call
    // even when an assertion leaves the test early.
    auto starting = std::async(std::launch::async, [&] { host.start(relay.url(), hostToken, 5000, std::nullopt, {}); });
    auto peer = relay.peer(0);
    ASSERT_TRUE(peer);
    // The relay's side is open before the host has read the relay's upgrade answer; a stop that
    // overtook that answer could only abort the opening, without a close code. The host's socket is
    // open once it answers a ping.
    relay.run([&] { peer->ws->ping(); });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(peer->lock);
        return peer->ponged;
    }));
    host.stop();
    ASSERT_EQ(starting.wait_for(patience), std::future_status::ready);
    // get() rethrows here what start() threw on the other thread.
    const auto [error, text] = failureOf([&] { starting.get(); });
    EXPECT_EQ(error, VeltranoError::disconnected);
    EXPECT_TRUE(eventually([&] {
        std::lock_guard guard(peer->lock);
        return peer->closed && peer->closeCode == 1001;
    }));
}

// Its owner may stop a host from one thread while another thread is only about to start it.
TEST(RelayHostTest, AStopBeforeTheStartFailsTheStartAndOpensNothing) {
    HostRig rig;
    // The stop must be remembered: a start that comes later fails as disconnected instead of
    // bringing the host up.
    rig.host.stop();
    const auto [error, text] = failureOf([&] { rig.host.start(rig.relay.url(), hostToken, rig.central.port(), std::nullopt, {}); });
    EXPECT_EQ(error, VeltranoError::disconnected);
    // Leaves time for a connection made in the background to show up before the count is read.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(rig.relay.peerCount(), 0u);
}

TEST(RelayHostTest, AnInvalidControlMessageStopsTheHostAndReportsTheLostRelay) {
    struct Case {
        const char* what;
        std::function<void(HostRig&)> send;
    };
    const Case cases[] = {
        {"an id that is not a UUID", [](HostRig& rig) { rig.fromRelay(HostRig::incoming("participante-1")); }},
        {"a 63-character ticket", [](HostRig& rig) { rig.fromRelay(HostRig::incoming(uuid(), 63)); }},
        {"a 65-character ticket", [](HostRig& rig) { rig.fromRelay(HostRig::incoming(uuid(), 65)); }},
        {"another type", [](HostRig& rig) { rig.fromRelay(R"({"type":"registered"})"); }},
        {"a number among the values",
         [](HostRig& rig) { rig.fromRelay(QString::fromStdString(R"({"type":"incoming","id":")" + uuid() + R"(","ticket":1})")); }},
        {"text that is not JSON", [](HostRig& rig) { rig.fromRelay("incoming"); }},
        {"a binary frame", [](HostRig& rig) { rig.relay.run([&] { rig.control->ws->sendBinaryMessage("x"); }); }},
        {"the relay closing", [](HostRig& rig) { rig.relay.run([&] { rig.control->ws->close(); }); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HostRig rig;
        rig.start();
        c.send(rig);
        EXPECT_TRUE(eventually([&] { return !rig.reported().empty(); }));
        // Compares the whole list, so a second report of the same loss would fail too.
        EXPECT_EQ(rig.reported(), std::vector<std::string>{"Ponte de internet desconectada. Reconectando…"});
        // Here the relay starts the closing, so the code is not the host's to choose. The
        // comparison uses the label in the table above; changing one means changing the other.
        if (std::string(c.what) != "the relay closing") {
            EXPECT_TRUE(rig.closedWithGoingAway(*rig.control));
        }
    }
}

TEST(RelayHostTest, BridgesJoinTheRelayToTheCentralsPort) {
    HostRig rig;
    rig.start();
    const std::string id = uuid();
    rig.fromRelay(HostRig::incoming(id));
    // The host connects to the central once the relay has answered the bridge with "ready".
    const int connection = rig.central.accept();
    ASSERT_GE(connection, 0);
    auto bridges = rig.bridges();
    ASSERT_EQ(bridges.size(), 1u);
    EXPECT_EQ(bridges[0]->authorization, "Bearer " + hostToken);
    EXPECT_EQ(bridges[0]->session, id);
    rig.relay.run([&] { bridges[0]->ws->sendBinaryMessage("ClientHello"); });
    char buffer[64] = {};
    pollfd wanted{connection, POLLIN, 0};
    // Waiting with poll first keeps a bridge that forwards nothing from blocking recv forever.
    ASSERT_EQ(::poll(&wanted, 1, patienceMs), 1);
    // recv fills the buffer while the arguments are being evaluated, before the string copies from
    // it.
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(::recv(connection, buffer, sizeof buffer, 0))), "ClientHello");
    {
        std::lock_guard guard(rig.control->lock);
        EXPECT_TRUE(rig.control->text.empty()) << "no login information without password login";
    }
    ::close(connection);  // the central ends the connection: the bridge goes, the host stays
    EXPECT_TRUE(rig.closedWithGoingAway(*bridges[0]));
    EXPECT_TRUE(eventually([&] { return rig.host.bridgeCount() == 0; }));
    EXPECT_TRUE(rig.reported().empty());
}

// One bridge too many is refused alone: the bridges already open go on and the host stays up.
TEST(RelayHostTest, ABridgeBeyondTheLimitIsNotOpenedAndTheOthersGoOn) {
    {
        SCOPED_TRACE("at the limit");
        HostRig rig(false);  // bridges wait for a "ready" that does not come, for longer than the test
        rig.start();
        for (int i = 0; i < 3; ++i) rig.fromRelay(HostRig::incoming(uuid()));
        EXPECT_TRUE(eventually([&] { return rig.bridges().size() == 2; }));
        std::this_thread::sleep_for(300ms);  // a third bridge would be open by now
        EXPECT_EQ(rig.bridges().size(), 2u);
        // Bridges still waiting for "ready" count towards the limit, so two that never get it fill
        // both places.
        EXPECT_EQ(rig.host.bridgeCount(), 2);
        EXPECT_TRUE(rig.reported().empty());
    }
    {
        SCOPED_TRACE("bridges that get no \"ready\" in time are closed and make room again");
        RelayHost::Timing timing = HostRig::quick();
        // Short enough to run out during the test. It does not hinder the start, because the fake
        // relay still answers the host socket at once.
        timing.readyTimeout = 1s;
        HostRig rig(false, timing);
        rig.start();
        for (int i = 0; i < 2; ++i) rig.fromRelay(HostRig::incoming(uuid()));
        EXPECT_TRUE(eventually([&] { return rig.bridges().size() == 2; }));
        for (auto& bridge : rig.bridges()) EXPECT_TRUE(rig.closedWithGoingAway(*bridge));
        // The places must be free before the next announcement; sent while the count was still 2,
        // it would be refused.
        EXPECT_TRUE(eventually([&] { return rig.host.bridgeCount() == 0; }));
        rig.fromRelay(HostRig::incoming(uuid()));
        // Three in all: the two closed bridges remain in the list and the new one joins them.
        EXPECT_TRUE(eventually([&] { return rig.bridges().size() == 3; }));
        EXPECT_TRUE(rig.reported().empty());
    }
}

// The same id announced again: the old bridge is closed, and its clean-up leaves the new one alone.
TEST(RelayHostTest, ARepeatedIdReplacesTheOldBridgeAndStopStillClosesTheNewOne) {
    HostRig rig;
    rig.start();
    const std::string id = uuid();
    rig.fromRelay(HostRig::incoming(id));
    // Accepting first makes sure that the old bridge already reaches the central when its id is
    // announced again.
    const int first = rig.central.accept();
    rig.fromRelay(HostRig::incoming(id));
    ASSERT_TRUE(eventually([&] { return rig.bridges().size() == 2; }));
    auto bridges = rig.bridges();
    EXPECT_TRUE(rig.closedWithGoingAway(*bridges[0]));
    const int second = rig.central.accept();
    std::this_thread::sleep_for(300ms);  // the old bridge's clean-up has run by now
    // Both bridges share one id, so a clean-up that removed by id alone would take out the new
    // bridge and leave 0 here.
    EXPECT_EQ(rig.host.bridgeCount(), 1);
    {
        std::lock_guard guard(bridges[1]->lock);
        EXPECT_FALSE(bridges[1]->closed);
    }
    rig.host.stop();
    EXPECT_TRUE(rig.closedWithGoingAway(*bridges[1]));
    EXPECT_TRUE(rig.closedWithGoingAway(*rig.control));
    EXPECT_TRUE(rig.reported().empty());
    ::close(first);
    ::close(second);
}

TEST(RelayHostTest, StopClosesEverythingWithGoingAwayAndReportsNothing) {
    HostRig rig;
    rig.start();
    rig.fromRelay(HostRig::incoming(uuid()));
    const int connection = rig.central.accept();
    ASSERT_TRUE(eventually([&] { return rig.bridges().size() == 1; }));
    rig.host.stop();
    // A second stop must do no harm and add no report.
    rig.host.stop();
    EXPECT_TRUE(rig.closedWithGoingAway(*rig.control));
    EXPECT_TRUE(rig.closedWithGoingAway(*rig.bridges()[0]));
    EXPECT_EQ(rig.host.bridgeCount(), 0);
    // Gives a late report time to arrive: a stop the owner asked for is not a lost relay.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(rig.reported().empty());
    ::close(connection);
}

}  // namespace
