#include "protocol/Wire.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <thread>

#include "Patience.h"
#include "protocol/Frame.h"
#include "network/ChildProcess.h"
#include "network/LoopbackCentral.h"
#include "protocol/VeltranoError.h"

using namespace veltrano;
using namespace veltrano::testing;
using namespace std::chrono_literals;

namespace {

// The VeltranoError a call failed with, or nothing when it succeeded or failed otherwise.
template <typename F>
std::optional<VeltranoError> failureOf(F&& call) {
    try {
        call();
    } catch (const NetworkFailure& failure) {
        return failure.error;
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<VeltranoError> failureOf(std::exception_ptr error) {
    return failureOf([&] { if (error) std::rethrow_exception(error); });
}

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = veltrano::testing::patience) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::string bigEndian(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

struct Link {
    std::shared_ptr<Wire> client;
    std::shared_ptr<Wire> central;
};

// A client connected to `central` with `identity` and `key`, after one message each way.
Link connected(LoopbackCentral& central, const std::string& identity, const std::string& key) {
    auto client = Wire::toCentral("127.0.0.1", central.port(), keys({{identity, key}}));
    client->start();
    client->send(Message("ping"));
    auto accepted = central.next();
    EXPECT_TRUE(accepted);
    EXPECT_EQ(accepted->receive().type, "ping");
    return {client, accepted};
}

class WireTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

TEST_F(WireTest, TwoIdentitiesOfOneCentralBothTalk) {
    LoopbackCentral central(keys({{"ana", keyText(1)}, {"bia", keyText(2)}}));
    for (auto [identity, key] : {std::pair{"ana", keyText(1)}, std::pair{"bia", keyText(2)}}) {
        auto link = connected(central, identity, key);
        Message answer("ack");
        answer.user = identity;
        link.central->send(answer);
        EXPECT_EQ(link.client->receive(), answer);
        link.client->close();
    }
}

TEST_F(WireTest, WrongKeyOrUnknownIdentityFailsTheHandshake) {
    LoopbackCentral central(keys({{"ana", keyText(1)}}));
    for (auto [identity, key] : {std::pair{"ana", keyText(9)}, std::pair{"zeca", keyText(1)}}) {
        std::atomic<int> closes = 0;
        auto client = Wire::toCentral("127.0.0.1", central.port(), keys({{identity, key}}), [&] { ++closes; });
        client->start();
        // The frame waits for a handshake that never completes, then fails with the connection.
        EXPECT_THROW(client->send(Message("ping")), std::exception) << identity;
        EXPECT_THROW(client->receive(), std::exception) << identity;
        EXPECT_TRUE(eventually([&] { return closes == 1; })) << identity;
        auto accepted = central.next();
        ASSERT_TRUE(accepted);
        EXPECT_THROW(accepted->receive(), std::exception) << identity;
        // A frame offered later is refused with what ended the connection: the key did not match.
        const auto keyMismatch = [](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const TransportFailure& failure) {
                return failure.reason == TransportFailure::Reason::keyMismatch;
            } catch (...) {
                return false;
            }
        };
        std::exception_ptr late;
        client->submit(Message("ping"), false, [&](std::exception_ptr e) { late = e; });
        EXPECT_TRUE(keyMismatch(late)) << identity;
        std::exception_ptr media;
        try {
            client->sendMedia(Message("audio"));
        } catch (...) {
            media = std::current_exception();
        }
        EXPECT_TRUE(keyMismatch(media)) << identity;
    }
}

TEST_F(WireTest, TlsThirteenIsNeverNegotiated) {
    LoopbackCentral central(keys({{"ana", keyText(1)}}));
    RawPeer onlyThirteen(central.port(), "ana", Bytes(32, 1), QSsl::TlsV1_3);
    EXPECT_FALSE(onlyThirteen.isEncrypted());
    RawPeer twelve(central.port(), "ana", Bytes(32, 1));
    ASSERT_TRUE(twelve.isEncrypted());
    EXPECT_EQ(twelve.protocol(), QSsl::TlsV1_2);
}

// A client that is not ours: openssl's, restricted to TLS 1.2, and with its defaults, which offer
// TLS 1.3 as well. Both end up on TLS 1.2 with the one cipher and deliver a frame.
TEST_F(WireTest, OpensslClientCompletesTheHandshakeAndSendsAFrame) {
    LoopbackCentral central(keys({{"operador", keyText(0xAB)}}));
    for (QStringList versions : {QStringList{"-tls1_2"}, QStringList{}}) {
        std::vector<std::string> arguments = {"s_client", "-connect", "127.0.0.1:" + std::to_string(central.port())};
        for (const auto& version : versions) arguments.push_back(version.toStdString());
        for (std::string argument : {"-cipher", "PSK-AES128-GCM-SHA256", "-psk_identity", "operador", "-psk"})
            arguments.push_back(argument);
        arguments.push_back(QString(32, 'a').replace("a", "AB").toStdString());
        ChildProcess openssl("openssl", arguments);
        ASSERT_TRUE(openssl.started()) << openssl.error();
        std::string json = R"({"type":"ping"})";
        std::string frame = bigEndian(static_cast<std::uint32_t>(json.size())) + json;
        ASSERT_TRUE(openssl.write(frame));
        auto accepted = central.next();
        ASSERT_TRUE(accepted);
        EXPECT_EQ(accepted->receive(), Message("ping"));
        openssl.closeInput();
        ASSERT_TRUE(openssl.waitForExit(patience));
        const std::string& output = openssl.output();
        EXPECT_NE(output.find("New, TLSv1.2, Cipher is PSK-AES128-GCM-SHA256"), std::string::npos) << output;
        EXPECT_EQ(output.find("TLSv1.3"), std::string::npos) << output;
        EXPECT_EQ(failureOf([&] { accepted->receive(); }), VeltranoError::disconnected);
    }
}

TEST_F(WireTest, FrameBoundsOnSending) {
    LoopbackCentral central(keys({{"ana", keyText(1)}}));
    auto link = connected(central, "ana", keyText(1));
    const std::size_t envelope = encodeMessage([] { Message m("x"); m.user = ""; return m; }()).size();
    Message largest("x");
    largest.user = std::string(largestFrame - envelope, 'u');
    link.client->send(largest);
    EXPECT_EQ(link.central->receive(), largest);

    Message tooLarge = largest;
    tooLarge.user->push_back('u');
    EXPECT_EQ(failureOf([&] { link.client->send(tooLarge); }), VeltranoError::malformedMessage);
    std::optional<VeltranoError> submitted;
    link.client->submit(tooLarge, false, [&](std::exception_ptr e) { submitted = failureOf(e); });
    EXPECT_EQ(submitted, VeltranoError::malformedMessage);  // at once, on this thread
    EXPECT_EQ(link.client->inFlight(), 0);
}

TEST_F(WireTest, FrameBoundsOnReceiving) {
    LoopbackCentral central(keys({{"ana", keyText(1)}}));
    std::string largest = R"({"type":"x","user":")" + std::string(largestFrame - 22, 'u') + R"("})";
    ASSERT_EQ(largest.size(), largestFrame);
    struct Case {
        std::string bytes;
        std::optional<VeltranoError> failure;  // nothing: a message arrives
    };
    const Case cases[] = {
        {bigEndian(static_cast<std::uint32_t>(largest.size())) + largest, std::nullopt},
        {bigEndian(0), VeltranoError::malformedMessage},
        {bigEndian(largestFrame + 1) + std::string(largestFrame + 1, ' '), VeltranoError::malformedMessage},
        {bigEndian(0xFFFFFFFF), VeltranoError::malformedMessage},
        {std::string("\0\0", 2), VeltranoError::disconnected},  // then the peer hangs up
        {bigEndian(20) + R"({"type":"x")", VeltranoError::disconnected},
    };
    for (const auto& c : cases) {
        RawPeer peer(central.port(), "ana", Bytes(32, 1));
        ASSERT_TRUE(peer.isEncrypted());
        auto accepted = central.next();
        ASSERT_TRUE(accepted);
        peer.write(c.bytes);
        if (c.failure == VeltranoError::disconnected) peer.hangUp();
        if (c.failure) {
            EXPECT_EQ(failureOf([&] { accepted->receive(); }), c.failure) << c.bytes.size();
        } else {
            EXPECT_EQ(accepted->receive().user->size(), largestFrame - 22);
        }
    }
}

TEST_F(WireTest, JsonThatIsNotAMessageFailsTheReceiveButNotTheStream) {
    LoopbackCentral central(keys({{"ana", keyText(1)}}));
    RawPeer peer(central.port(), "ana", Bytes(32, 1));
    auto accepted = central.next();
    ASSERT_TRUE(accepted);
    std::string bad = R"({"type":7})";
    std::string good = R"({"type":"ping"})";
    peer.write(bigEndian(static_cast<std::uint32_t>(bad.size())) + bad + bigEndian(static_cast<std::uint32_t>(good.size())) + good);
    EXPECT_THROW(accepted->receive(), MessageCodingError);
    EXPECT_EQ(accepted->receive(), Message("ping"));
}

// Frames admitted before the connection is up wait in the Wire, so the count in flight is exact.
TEST_F(WireTest, ControlAndMediaShareOneCountWithTwoLimits) {
    LoopbackCentral central(keys({{"ana", keyText(1)}}));
    auto client = Wire::toCentral("127.0.0.1", central.port(), keys({{"ana", keyText(1)}}));
    auto unexpected = [](std::exception_ptr e) { ADD_FAILURE() << renderError(e); };
    Message audio("audio");
    audio.audio = Bytes(960, 3);
    Message levels("levels");

    for (int i = 0; i < Wire::mediaBacklog - 1; ++i) client->submit(levels, false, unexpected);
    client->sendMedia(audio);  // 24 in flight: still admitted
    EXPECT_EQ(client->inFlight(), Wire::mediaBacklog);
    EXPECT_EQ(failureOf([&] { client->sendMedia(audio); }), VeltranoError::congested);
    std::optional<VeltranoError> mediaRefusal;
    client->submit(audio, true, [&](std::exception_ptr e) { mediaRefusal = failureOf(e); });
    EXPECT_EQ(mediaRefusal, VeltranoError::congested);
    for (int i = Wire::mediaBacklog; i < Wire::controlBacklog; ++i) client->submit(levels, false, unexpected);
    EXPECT_EQ(client->inFlight(), Wire::controlBacklog);
    std::optional<VeltranoError> controlRefusal;
    client->submit(levels, false, [&](std::exception_ptr e) { controlRefusal = failureOf(e); });
    EXPECT_EQ(controlRefusal, VeltranoError::congested);
    EXPECT_EQ(client->inFlight(), Wire::controlBacklog);

    // Once connected they all leave, in admission order, and media is admitted again once the link
    // has carried them. (While the peer does not read, the kernel keeps what it took unsent, and a
    // client refuses media over a few KiB unsent: the count in flight alone does not decide then.)
    client->start();
    auto accepted = central.next();
    ASSERT_TRUE(accepted);
    for (int i = 0; i < Wire::controlBacklog; ++i) {
        EXPECT_EQ(accepted->receive(), i == Wire::mediaBacklog - 1 ? audio : levels) << i;
    }
    EXPECT_TRUE(eventually([&] { return client->inFlight() == 0; }));
    EXPECT_TRUE(eventually([&] { return failureOf([&] { client->sendMedia(audio); }) == std::nullopt; }));
    EXPECT_EQ(accepted->receive(), audio);
}

// The central's side of a listener that stops reading. The peer's thread runs no event loop, so
// nothing leaves the kernel's buffers until it reads again. The kernel still takes a little now and
// then, so the counts here have a margin; the exact limits are the test above.
TEST_F(WireTest, BackPressureFromAPeerThatStopsReading) {
    LoopbackCentral central(keys({{"ana", keyText(1)}}));
    RawPeer listener(central.port(), "ana", Bytes(32, 1));
    ASSERT_TRUE(listener.isEncrypted());
    auto accepted = central.next();
    ASSERT_TRUE(accepted);
    auto& sender = *accepted;
    auto unexpected = [](std::exception_ptr e) { ADD_FAILURE() << renderError(e); };

    // Large frames until the kernel's buffers are full and frames stay in flight: media is refused
    // then. On a loaded machine a frame that is only slow to leave can look stuck; media offered
    // once the backlog has left after all is admitted, and the filling goes on.
    Message large("profile");
    large.displayName = std::string(16000, 'x');
    Message audio("audio");
    audio.opus = Bytes(60, 7);
    std::size_t sent = 0;
    std::optional<VeltranoError> mediaRefusal;
    while (!mediaRefusal && sent < 20000) {
        sender.submit(large, false, unexpected);
        ++sent;
        if (eventually([&] { return sender.inFlight() == 0; }, 500ms)) continue;
        while (sender.inFlight() < 2 * Wire::mediaBacklog) {
            sender.submit(large, false, unexpected);
            ++sent;
        }
        mediaRefusal = failureOf([&] { sender.sendMedia(audio); });
        if (!mediaRefusal) {
            ++sent;
            // Admitted only because the backlog had left after all: never beside a full one.
            ASSERT_LE(sender.inFlight(), Wire::mediaBacklog);
        }
    }
    ASSERT_EQ(mediaRefusal, VeltranoError::congested) << "the listener's buffers never filled";
    sender.submit(large, false, unexpected);  // control still passes
    ++sent;

    std::optional<VeltranoError> controlRefusal;
    while (!controlRefusal && sent < 20000) {
        sender.submit(large, false, [&](std::exception_ptr e) { controlRefusal = failureOf(e); });
        if (!controlRefusal) ++sent;
    }
    EXPECT_EQ(controlRefusal, VeltranoError::congested);
    EXPECT_GT(sender.inFlight(), Wire::controlBacklog - 8);
    EXPECT_EQ(failureOf([&] { sender.sendMedia(audio); }), VeltranoError::congested);

    // Once the listener reads, everything arrives and media is admitted again.
    EXPECT_EQ(listener.readMessages(sent).size(), sent);
    EXPECT_TRUE(eventually([&] { return sender.inFlight() == 0; }));
    sender.sendMedia(audio);
    EXPECT_EQ(listener.readMessages(1), std::vector<Message>{audio});
}

TEST_F(WireTest, FramesFromManyThreadsArriveWholeAndInOrderPerThread) {
    LoopbackCentral central(keys({{"ana", keyText(1)}}));
    auto link = connected(central, "ana", keyText(1));
    constexpr int threads = 4;
    constexpr int perThread = 100;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                Message m("talk");
                m.user = std::to_string(t);
                m.requestID = static_cast<std::uint64_t>(i);
                link.client->send(m);
            }
        });
    }
    std::vector<std::uint64_t> next(threads, 0);
    for (int i = 0; i < threads * perThread; ++i) {
        Message m = link.central->receive();
        int t = std::stoi(*m.user);
        EXPECT_EQ(*m.requestID, next[t]);
        next[t] = *m.requestID + 1;
    }
    for (auto& s : senders) s.join();
}

TEST_F(WireTest, CallbacksRunOnTheOwnersThread) {
    LoopbackCentral central(keys({{"ana", keyText(1)}}));
    auto link = connected(central, "ana", keyText(1));
    QObject owner;  // lives on this thread
    QEventLoop loop;
    std::optional<Message> received;
    std::exception_ptr sendResult = std::make_exception_ptr(std::runtime_error("not called"));
    int callbacks = 0;
    auto done = [&] { if (++callbacks == 2) loop.quit(); };
    link.central->receive(&owner, [&](Message m) {
        EXPECT_EQ(QThread::currentThread(), owner.thread());
        received = std::move(m);
        done();
    }, [&](std::exception_ptr e) { ADD_FAILURE() << renderError(e); done(); });
    link.client->send(Message("stop"), &owner, [&](std::exception_ptr e) {
        EXPECT_EQ(QThread::currentThread(), owner.thread());
        sendResult = e;
        done();
    });
    QTimer::singleShot(patience, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(received, Message("stop"));
    EXPECT_EQ(sendResult, nullptr);

    // A second receive while one is outstanding is a programming error.
    link.central->receive(&owner, [](Message) {}, [](std::exception_ptr) {});
    EXPECT_THROW(link.central->receive(&owner, [](Message) {}, [](std::exception_ptr) {}), std::logic_error);
    link = {};  // wires go before the object their callbacks are queued to
}

TEST_F(WireTest, CloseRunsTheCallbackEveryTimeAndEndsReceives) {
    LoopbackCentral central(keys({{"ana", keyText(1)}}));
    std::atomic<int> closes = 0;
    auto client = Wire::toCentral("127.0.0.1", central.port(), keys({{"ana", keyText(1)}}), [&] { ++closes; });
    client->start();
    client->send(Message("ping"));
    auto accepted = central.next();
    ASSERT_TRUE(accepted);
    std::optional<VeltranoError> waiting;
    std::thread receiver([&] { waiting = failureOf([&] { client->receive(); }); });
    // The close must find the receive waiting, not come before it.
    EXPECT_TRUE(eventually([&] { return client->receiveOutstanding(); }));
    client->close();
    receiver.join();
    EXPECT_EQ(waiting, VeltranoError::disconnected);
    EXPECT_EQ(closes, 1);
    client->close();
    EXPECT_EQ(closes, 2);
    EXPECT_EQ(failureOf([&] { client->send(Message("ping")); }), VeltranoError::disconnected);
    EXPECT_EQ(failureOf([&] { client->receive(); }), VeltranoError::disconnected);
    // The central sees the end as the peer going away.
    EXPECT_EQ(accepted->receive(), Message("ping"));
    EXPECT_EQ(failureOf([&] { accepted->receive(); }), VeltranoError::disconnected);
}

TEST_F(WireTest, NoCentralListeningEndsTheWire) {
    std::uint16_t port;
    {
        LoopbackCentral gone(keys({{"ana", keyText(1)}}));
        port = gone.port();
    }
    std::atomic<int> closes = 0;
    auto client = Wire::toCentral("127.0.0.1", port, keys({{"ana", keyText(1)}}), [&] { ++closes; });
    client->start();
    EXPECT_THROW(client->receive(), TransportFailure);
    EXPECT_TRUE(eventually([&] { return closes == 1; }));
}

TEST_F(WireTest, DebugVariablePrintsOneLinePerStateChange) {
    LoopbackCentral central(keys({{"ana", keyText(1)}}));
    for (const char* value : {"1", "0", "yes"}) {
        qputenv("VELTRANO_NETWORK_DEBUG", value);
        ::testing::internal::CaptureStdout();
        auto client = Wire::toCentral("127.0.0.1", central.port(), keys({{"ana", keyText(1)}}));
        client->start();
        client->send(Message("ping"));
        client->close();
        EXPECT_THROW(client->receive(), NetworkFailure);  // queued behind the close: it has run
        client.reset();
        std::string output = ::testing::internal::GetCapturedStdout();
        if (std::string(value) == "1") {
            EXPECT_NE(output.find("Wire: preparing\n"), std::string::npos) << output;
            EXPECT_NE(output.find("Wire: ready\n"), std::string::npos) << output;
            EXPECT_NE(output.find("Wire: cancelled\n"), std::string::npos) << output;
        } else {
            EXPECT_EQ(output, "") << value;
        }
        central.next();
    }
    qunsetenv("VELTRANO_NETWORK_DEBUG");
}

TEST_F(WireTest, ReleasingAWireFromItsOwnCallbackIsSafe) {
    LoopbackCentral central(keys({{"ana", keyText(1)}}));
    auto holder = std::make_shared<std::shared_ptr<Wire>>();
    std::atomic<bool> closed = false;
    *holder = Wire::toCentral("127.0.0.1", central.port(), keys({{"ana", keyText(7)}}), [holder, &closed] {
        holder->reset();  // the last reference goes on the wire's own thread
        closed = true;
    });
    (*holder)->start();
    EXPECT_TRUE(eventually([&] { return closed.load(); }));
}

}  // namespace
