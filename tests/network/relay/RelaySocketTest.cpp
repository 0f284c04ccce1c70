/*
 * Checks how a client opens a relay socket and judges the first frame it gets, against local
 * relays scripted per test. A test runs openRelaySocket and awaitReady on an EventThread; the
 * callback's exception_ptr goes through a promise back to the test thread, where failureOf splits
 * it into an error value and a text to compare. The last test needs only success, so it uses a
 * Flag in place of the promise. The expected texts are matched word for word in many places, so
 * rewording a message in the relay code means changing it here too.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "network/FailureOf.h"
#include "network/relay/FakeRelay.h"
#include "protocol/VeltranoError.h"
#include "relay/RelayAddress.h"
#include "relay/RelaySocket.h"

using namespace veltrano;
using namespace veltrano::testing;
using namespace std::chrono_literals;

namespace {

// With neither text nor binary set the relay stays silent and the connection remains open; with
// both set the text would go out first.
struct FirstFrame {
    std::optional<QString> text;
    std::optional<QByteArray> binary;
    std::chrono::milliseconds delay{0};
};

// A relay that sends one first frame (or nothing) after a delay.
FakeRelay::Script answering(FirstFrame frame) {
    return [frame](RelayPeer& peer) {
        QWebSocket* ws = peer.ws;
        // The frame is captured by value because the timer fires after answering has returned.
        // Passing ws as the context drops the timer if the socket is destroyed before the delay is
        // over.
        QTimer::singleShot(frame.delay, ws, [ws, frame] {
            if (frame.text) ws->sendTextMessage(*frame.text);
            if (frame.binary) ws->sendBinaryMessage(*frame.binary);
        });
    };
}

// Opens a relay socket on a thread of its own and waits for its first frame; rethrows the result.
void awaitFirstFrame(FakeRelay& relay, const std::string& type, std::chrono::milliseconds timeout = patience,
                     const std::string& path = "client") {
    EventThread thread(QStringLiteral("test.socket"));
    std::promise<void> result;
    // The socket is opened inside run because Qt sockets and timers belong to the thread that
    // creates them and need its event loop.
    thread.run([&] {
        auto* ws = openRelaySocket(relayURL(relay.url()), QString::fromStdString(path), "token-do-teste", {}, thread.anchor());
        awaitReady(ws, type, [&result](std::exception_ptr failure) {
            if (failure) result.set_exception(failure);
            else result.set_value();
        }, timeout);
    });
    // Blocks with no limit of its own, so it relies on awaitReady calling back once the timeout
    // has passed. An exception set by the callback is thrown again here, on the test's thread.
    result.get_future().get();
}

TEST(RelaySocketTest, TheFirstFrameDecides) {
    struct Case {
        const char* what;
        FirstFrame frame;
        const char* expected;
        bool accepted;
    };
    // The same JSON that is accepted as text, so the row using it can be refused only for arriving
    // as a binary frame.
    const QByteArray readyBytes = R"({"type":"ready"})";
    // To pass, a frame must be a text frame holding a JSON object whose values are strings and
    // whose type equals the expected one, letter case included. Thus {"type":"ready","n":1} is
    // refused although its type is right, while an extra text member such as relay does no harm.
    const Case cases[] = {
        {"ready with another text member", {QString(R"({"type":"ready","relay":"sp-1"})"), {}}, "ready", true},
        {"ready where registered is due", {QString(R"({"type":"ready","relay":"sp-1"})"), {}}, "registered", false},
        {"a number among the values", {QString(R"({"type":"ready","n":1})"), {}}, "ready", false},
        {"a null among the values", {QString(R"({"type":"ready","n":null})"), {}}, "ready", false},
        {"an object among the values", {QString(R"({"type":"ready","n":{}})"), {}}, "ready", false},
        {"the right JSON as binary", {{}, readyBytes}, "ready", false},
        {"an array", {QString(R"(["ready"])"), {}}, "ready", false},
        {"no type", {QString(R"({"kind":"ready"})"), {}}, "ready", false},
        {"type in other letter case", {QString(R"({"type":"Ready"})"), {}}, "ready", false},
        {"a late but timely frame", {QString(R"({"type":"ready"})"), {}, 600ms}, "ready", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh relay for each row, so no connection or frame is left over from the row before.
        FakeRelay relay(answering(c.frame));
        if (c.accepted) {
            EXPECT_NO_THROW(awaitFirstFrame(relay, c.expected));
        } else {
            const auto [error, text] = failureOf([&] { awaitFirstFrame(relay, c.expected); });
            EXPECT_EQ(error, VeltranoError::rejected);
            EXPECT_EQ(text, "Resposta inválida da ponte.");
        }
    }
}

TEST(RelaySocketTest, TextThatIsNotJsonFailsWithTheParsersError) {
    FakeRelay relay(answering({QString("pronto"), {}}));
    const auto [error, text] = failureOf([&] { awaitFirstFrame(relay, "ready"); });
    // Text that cannot be parsed carries no error value, unlike valid JSON of the wrong shape,
    // which gives rejected.
    EXPECT_FALSE(error);
    EXPECT_NE(text.find("parse"), std::string::npos) << text;
}

TEST(RelaySocketTest, ASilentRelayIsClosedWithGoingAwayWhenTheTimeRunsOut) {
    FakeRelay relay(answering({}));
    constexpr auto timeout = 800ms;
    std::promise<void> result;
    // Declared before the thread and so destroyed after it: the timer's lambda and the callback
    // both hold a reference to it.
    bool overdue = false;  // on the socket's thread
    EventThread thread(QStringLiteral("test.socket"));
    const auto started = std::chrono::steady_clock::now();
    thread.run([&] {
        // A timer of the socket's own thread that falls due well after the socket's time: however
        // late that thread runs, the socket gives up before it, unless it waits longer than it was told.
        auto* reference = new QTimer(thread.anchor());
        reference->setSingleShot(true);
        reference->setTimerType(Qt::PreciseTimer);
        QObject::connect(reference, &QTimer::timeout, reference, [&overdue] { overdue = true; });
        // 4 * 800 ms = 3200 ms. Both timers share one event loop, so a busy machine delays them
        // together.
        reference->start(4 * timeout);
        auto* ws = openRelaySocket(relayURL(relay.url()), "client", "token-do-teste", {}, thread.anchor());
        awaitReady(ws, "ready", [&result, &overdue](std::exception_ptr failure) {
            if (overdue) ADD_FAILURE() << "the socket waited past four times its time";
            if (failure) result.set_exception(failure);
            else result.set_value();
        }, timeout);
    });
    auto future = result.get_future();
    // Checked before get, which would otherwise block for good if the callback never came.
    ASSERT_EQ(future.wait_for(patience), std::future_status::ready);
    const auto waited = std::chrono::steady_clock::now() - started;
    const auto [error, text] = failureOf([&] { future.get(); });
    EXPECT_EQ(error, VeltranoError::rejected);
    EXPECT_EQ(text, "A ponte de internet não respondeu a tempo.");
    // The lower bound leaves 50 ms of slack, since a coarse Qt timer may fire up to 5% early, here
    // 40 ms. There is no upper bound on this clock because a loaded machine could exceed it; the
    // overdue flag covers that side.
    EXPECT_GE(waited, 750ms);
    auto peer = relay.peer(0);
    ASSERT_TRUE(peer);
    // The callback can run before the close frame has reached the relay, so the peer is polled,
    // taking its lock anew on each try.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard guard(peer->lock);
        return peer->closed;
    }));
    std::lock_guard guard(peer->lock);
    EXPECT_EQ(peer->closeCode, 1001);
}

TEST(RelaySocketTest, AFrameAboveTheLimitFailsTheReceive) {
    // Apart from its 70000 characters of padding this is a valid ready frame, so size alone can
    // make it fail.
    FakeRelay relay(answering({QString(R"({"type":"ready","pad":")") + QString(70000, u'x') + QString(R"("})"), {}}));
    const auto [error, text] = failureOf([&] { awaitFirstFrame(relay, "ready"); });
    EXPECT_NE(text, "Resposta inválida da ponte.");
    EXPECT_NE(text, "succeeded");
}

TEST(RelaySocketTest, ARelayThatIsNotThereFailsAtOnce) {
    quint16 port;
    {
        // Lives only for this block, to obtain a port number that nothing listens on once the
        // relay is destroyed.
        FakeRelay gone(answering({}));
        port = gone.port();
    }
    EventThread thread(QStringLiteral("test.socket"));
    std::promise<void> result;
    thread.run([&] {
        auto* ws = openRelaySocket(relayURL("ws://127.0.0.1:" + std::to_string(port)), "client", "t", {}, thread.anchor());
        awaitReady(ws, "ready", [&result](std::exception_ptr failure) {
            if (failure) result.set_exception(failure);
            else result.set_value();
        });
    });
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(patience), std::future_status::ready);
    const auto [error, text] = failureOf([&] { future.get(); });
    EXPECT_TRUE(text.starts_with("Falha na conexão com a ponte de internet: ") || text == "A ponte de internet encerrou a conexão.")
        << text;
}

// What the operator reads when the relay cannot be reached or refuses the way in: what happened, in
// Portuguese; Qt's own words stay behind it as the detail for the diagnostic log.
TEST(RelaySocketTest, AFailedWayToTheRelayIsSaidInPortugueseWithTheLibrarysWordsAsDetail) {
    const quint16 gone = [] {
        FakeRelay relay(answering({}));
        return relay.port();
    }();
    RefusingRelay withoutCentral("503 Service Unavailable");
    RefusingRelay badGateway("502 Bad Gateway");
    // A relay address given as wss:// where something speaks plain HTTP at once: the TLS handshake fails.
    PlainListener plainOnly;
    // Serves one connection, the one of the last case. Its wait starts here, so patienceMs has to
    // cover the cases that run before it. Being declared after plainOnly, the thread is joined
    // before the listener is destroyed.
    std::jthread plainSpeaker([&] {
        pollfd waiting{plainOnly.descriptor(), POLLIN, 0};
        if (::poll(&waiting, 1, patienceMs) != 1) return;
        const int fd = plainOnly.accept();
        const std::string answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        [[maybe_unused]] auto written = ::write(fd, answer.data(), answer.size());
        // Open until the client gives up, so that it reads the answer before any end.
        char bytes[512];
        pollfd reading{fd, POLLIN, 0};
        // Reading on also empties the receive buffer: closing a TCP socket with unread bytes can
        // send a reset, which may cost the client the answer.
        while (::poll(&reading, 1, patienceMs) == 1 && ::read(fd, bytes, sizeof bytes) > 0) {
        }
        ::close(fd);
    });
    const std::string plainPort = ":" + std::to_string(plainOnly.port());
    struct Case {
        const char* what;
        std::string url;
        std::string said;
    };
    // A 503 has a sentence of its own, while 502 gets the general one with the number filled in.
    const Case cases[] = {
        {"nothing listens", "ws://127.0.0.1:" + std::to_string(gone),
         "Falha na conexão com a ponte de internet: nada atende nesse endereço e porta (a ponte não está no ar)."},
        {"the relay has no central", withoutCentral.url(),
         "Falha na conexão com a ponte de internet: a ponte respondeu que a central não está disponível nela (503)."},
        {"a proxy finds no relay", badGateway.url(),
         "Falha na conexão com a ponte de internet: a ponte respondeu com o erro HTTP 502."},
        {"no TLS where TLS is due", "wss://127.0.0.1" + plainPort,
         "Falha na conexão com a ponte de internet: a conexão segura (TLS) com a ponte falhou."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Kept outside the block so that it outlives the socket's thread, and as a pointer because
        // both failureOf and libraryDetail need the same exception.
        std::exception_ptr failure;
        {
            EventThread thread(QStringLiteral("test.socket"));
            std::promise<void> result;
            thread.run([&] {
                auto* ws = openRelaySocket(relayURL(c.url), "client", "t", {}, thread.anchor());
                awaitReady(ws, "ready", [&result](std::exception_ptr failed) {
                    if (failed) result.set_exception(failed);
                    else result.set_value();
                }, patience);
            });
            try {
                result.get_future().get();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        ASSERT_TRUE(failure);
        const auto [error, text] = failureOf([&] { std::rethrow_exception(failure); });
        EXPECT_EQ(text, c.said);
        // Support still finds what the library said.
        EXPECT_FALSE(libraryDetail(failure).empty());
        // The library's words must not leak into the operator's text. An empty detail would fail
        // here as well, since find places an empty string at 0.
        EXPECT_EQ(text.find(libraryDetail(failure)), std::string::npos);
    }
}

TEST(RelaySocketTest, TheSocketCarriesItsPathTokenAndHeaders) {
    FakeRelay relay(answering({QString(R"({"type":"ready"})"), {}}));
    EventThread thread(QStringLiteral("test.socket"));
    Flag ready;
    thread.run([&] {
        auto* ws = openRelaySocket(relayURL(relay.url()), "bridge", "segredo", {{"X-TOLV-Session", "abc"}}, thread.anchor());
        // A failure leaves the flag unset, so it shows up as the wait below running out.
        awaitReady(ws, "ready", [&ready](std::exception_ptr failure) {
            if (!failure) ready.set();
        });
    });
    ASSERT_TRUE(ready.wait());
    auto peer = relay.peer(0);
    // The path is given without a slash and arrives with one; the token arrives behind the Bearer
    // scheme.
    EXPECT_EQ(peer->path, "/bridge");
    EXPECT_EQ(peer->authorization, "Bearer segredo");
    EXPECT_EQ(peer->session, "abc");
}

}  // namespace
