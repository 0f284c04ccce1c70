#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QNetworkInterface>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "network/LoopbackCentral.h"
#include "protocol/HandOffMark.h"
#include "protocol/VeltranoError.h"
#include "studio/ControlRequest.h"
#include "studio/ControlServer.h"

#include "Patience.h"

using namespace veltrano;
using namespace std::chrono_literals;
using veltrano::testing::eventually;
using veltrano::testing::patience;
using Clock = std::chrono::steady_clock;

namespace {

const std::string token = "k3J9x-2QpL7mZ0vR8tYw4NcB6hF1sD5g";  // 32 characters
const std::string bearer = "Authorization: Bearer " + token + "\r\n";

// Far past every wait of a test: a connection of this life ends only through what the test checks
// (an answer, a drop, a newcomer, stop), never because a busy machine let its time run out.
constexpr std::chrono::milliseconds lasting = std::chrono::minutes(10);

// Where the handler runs, as the application model's thread would be; it records every command.
class HandlerThread {
public:
    HandlerThread() {
        veltrano::testing::ensureApplication();
        thread_.start();
        context_.moveToThread(&thread_);
    }
    ~HandlerThread() {
        thread_.quit();
        thread_.wait();
    }

    ControlServer::Handler handler() {
        return [this](const ControlCommand& command) {
            std::function<ControlStatus(const ControlCommand&)> behaviour;
            {
                std::lock_guard guard(lock_);
                commands_.push_back(command);
                behaviour = behaviour_;
            }
            if (behaviour) return behaviour(command);
            if (command.action == "jump") throw NetworkFailure(VeltranoError::rejected, "Ação desconhecida.");
            return ControlStatus{true, false, false, "group:Palco"};
        };
    }
    QObject* context() { return &context_; }

    void behave(std::function<ControlStatus(const ControlCommand&)> behaviour) {
        std::lock_guard guard(lock_);
        behaviour_ = std::move(behaviour);
    }
    std::vector<ControlCommand> commands() {
        std::lock_guard guard(lock_);
        return commands_;
    }
    // Keeps the thread busy, as a model stuck in other work would be, until `until` is ready.
    void occupy(std::shared_future<void> until) {
        postTo(&context_, [until] { until.wait_for(patience); });
    }
    // Returns once the thread has run everything queued to it before.
    void drain() {
        runOn(&context_, [] {});
    }

private:
    QThread thread_;
    QObject context_;
    std::mutex lock_;
    std::vector<ControlCommand> commands_;
    std::function<ControlStatus(const ControlCommand&)> behaviour_;
};

// A plain blocking TCP client, so that the exact bytes on the wire are ours, not an HTTP library's.
class RawClient {
public:
    explicit RawClient(std::uint16_t port, const char* host = "127.0.0.1") {
        descriptor_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(descriptor_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, host, &address.sin_addr);
        connected_ = ::connect(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        opened_ = Clock::now();
    }
    ~RawClient() { ::close(descriptor_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }

    // The server may answer and close before everything is sent (413): send errors are ignored.
    void send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t count = ::send(descriptor_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (count <= 0) return;
            sent += static_cast<std::size_t>(count);
        }
    }
    void finishSending() { ::shutdown(descriptor_, SHUT_WR); }

    // Everything until the server closes, or nothing more when `limit` passes first.
    std::string receiveAll(std::chrono::milliseconds limit = patience) {
        std::string received;
        const auto end = Clock::now() + limit;
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left <= 0ms) return received;
            pollfd wanted{descriptor_, POLLIN, 0};
            if (::poll(&wanted, 1, static_cast<int>(left.count())) <= 0) return received;
            char chunk[4096];
            const ssize_t count = ::recv(descriptor_, chunk, sizeof chunk, 0);
            if (count <= 0) {
                closed_ = true;
                closedAfter_ = Clock::now() - opened_;
                return received;
            }
            received.append(chunk, static_cast<std::size_t>(count));
        }
    }
    bool closed() const { return closed_; }
    Clock::duration closedAfter() const { return closedAfter_; }

private:
    int descriptor_;
    bool connected_ = false;
    bool closed_ = false;
    Clock::time_point opened_;
    Clock::duration closedAfter_{};
};

// How late a sleeping thread wakes on this machine while the test runs: a thread of its own sleeps
// 50 ms at a time and keeps the worst lateness it saw. A bound on when the server acts on one of its
// timers is set from it, so that a loaded machine moves the bound instead of failing the test.
class WakeLateness {
public:
    WakeLateness()
        : sampler_([this] {
              while (!done_) {
                  const auto due = Clock::now() + 50ms;
                  std::this_thread::sleep_until(due);
                  const auto late = Clock::now() - due;
                  std::lock_guard guard(lock_);
                  worst_ = std::max(worst_, late);
              }
          }) {}
    ~WakeLateness() {
        done_ = true;
        sampler_.join();
    }
    WakeLateness(const WakeLateness&) = delete;
    WakeLateness& operator=(const WakeLateness&) = delete;

    // By when a connection's timer of `length` has closed it, seen from the client: a second for the
    // work on the way, and the worst lateness three times over, for the server's thread to accept the
    // connection, for its timer to fire and for the client's thread to see the close.
    Clock::duration bound(std::chrono::milliseconds length) const {
        std::lock_guard guard(lock_);
        return length + 1s + 3 * worst_;
    }

private:
    mutable std::mutex lock_;
    Clock::duration worst_{};
    std::atomic<bool> done_ = false;
    std::thread sampler_;
};

int statusCode(const std::string& response) {
    if (response.rfind("HTTP/1.1 ", 0) != 0 || response.size() < 12) return 0;
    return std::stoi(response.substr(9, 3));
}

std::string bodyOf(const std::string& response) {
    const auto end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

std::string post(const std::string& body, const std::string& extraHeaders = {}) {
    return "POST /control HTTP/1.1\r\nHost: 127.0.0.1\r\n" + bearer + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// JSON padded with blanks to exactly `size` bytes.
std::string paddedCommand(std::size_t size) {
    std::string body = R"({"action":"press","target":"ptt"})";
    body.append(size - body.size(), ' ');
    return body;
}

// A head of exactly `size` bytes before its blank line, one long header carrying the filler.
std::string headOfSize(std::size_t size, const std::string& requestLine, const std::string& headers) {
    std::string head = requestLine + "\r\n" + headers + "X-Filler: ";
    head.append(size - head.size() - 2, 'a');
    return head + "\r\n";
}

class ControlServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(serve({.connectionLife = lasting})); }

    // A server with these limits in place of the one before.
    void serve(ControlLimits limits) {
        server_.reset();
        server_.emplace(0, false, token, handlerThread_.handler(), handlerThread_.context(), limits);
        server_->start();
        port_ = server_->port();
        ASSERT_NE(port_, 0);
    }

    HandlerThread handlerThread_;
    std::optional<ControlServer> server_;
    std::uint16_t port_ = 0;
};

struct RequestCase {
    const char* what;
    std::vector<std::string> pieces;  // sent one by one, with a pause between them
    int code;                          // 0: closed without an answer
    std::optional<ControlCommand> handled;
    bool halfClose = false;  // the client shuts its sending side after the last piece
};

TEST_F(ControlServerTest, EveryRequestGetsTheCodeOfTheFirstFailingCheck) {
    const std::string press = R"({"action":"press","target":"group","name":"Palco","source":"deck"})";
    const ControlCommand pressCommand{"press", "group", "Palco", "deck"};
    const ControlCommand status{"status", {}, {}, {}};
    const std::string get = "GET /status HTTP/1.1\r\n";

    const std::vector<RequestCase> cases = {
        {"status", {get + bearer + "\r\n"}, 200, status},
        {"press", {post(press)}, 200, pressCommand},
        {"authorization in capitals, value trimmed", {get + "AUTHORIZATION:   Bearer " + token + " \t\r\n\r\n"}, 200, status},
        {"line without a colon is skipped", {get + "nonsense\r\n" + bearer + "\r\n"}, 200, status},
        {"name with a blank before the colon is another name", {get + bearer + "Origin : x\r\n\r\n"}, 200, status},
        {"bytes after the body are ignored", {post(press) + "trailing bytes"}, 200, pressCommand},
        {"body over several packets",
         {"POST /con", "trol HTTP/1.1\r\nAuthori", "zation: Bearer " + token + "\r\nContent-Length: " +
              std::to_string(press.size()) + "\r\n\r", "\n" + press.substr(0, 10), press.substr(10)},
         200, pressCommand},
        {"complete request, then the client half-closes", {post(press)}, 200, pressCommand, true},
        {"content length 8192 with a full body", {post(paddedCommand(8192))}, 200, ControlCommand{"press", "ptt", {}, {}}},
        {"content length absent on GET", {get + bearer + "\r\n"}, 200, status},
        {"GET with a body", {get + bearer + "Content-Length: 4\r\n\r\nabcd"}, 200, status},

        {"16385 bytes without a blank line", {headOfSize(16385, "GET /status HTTP/1.1", bearer)}, 413, {}},
        {"16385 bytes with the head complete", {headOfSize(16383, "GET /status HTTP/1.1", bearer) + "\r\n"}, 413, {}},
        {"head and body over 16384, length within 8192",
         {headOfSize(9000, "POST /control HTTP/1.1", bearer + "Content-Length: 8000\r\n") + "\r\n" + paddedCommand(8000)},
         413, {}},
        {"413 comes before every other check", {std::string(16385, 'x')}, 413, {}},

        {"authorization twice", {get + bearer + bearer + "\r\n"}, 400, {}},
        {"content-length twice in other letter case", {get + bearer + "Content-Length: 0\r\ncontent-LENGTH: 0\r\n\r\n"}, 400, {}},
        {"a duplicate comes before the token check", {get + "Host: a\r\nhost: b\r\n\r\n"}, 400, {}},
        {"no authorization", {get + "Host: 127.0.0.1\r\n\r\n"}, 401, {}},
        {"wrong token", {get + "Authorization: Bearer " + token.substr(1) + "x\r\n\r\n"}, 401, {}},
        {"token only a prefix", {get + "Authorization: Bearer " + token.substr(0, 31) + "\r\n\r\n"}, 401, {}},
        {"token with more after it", {get + "Authorization: Bearer " + token + "0\r\n\r\n"}, 401, {}},
        {"bearer in lower case", {get + "Authorization: bearer " + token + "\r\n\r\n"}, 401, {}},
        {"token without the scheme", {get + "Authorization: " + token + "\r\n\r\n"}, 401, {}},
        {"origin with the right token", {get + bearer + "Origin: http://example.com\r\n\r\n"}, 401, {}},
        {"origin in capitals, empty", {get + bearer + "ORIGIN:\r\n\r\n"}, 401, {}},
        {"origin comes before transfer-encoding", {get + bearer + "Origin: x\r\nTransfer-Encoding: chunked\r\n\r\n"}, 401, {}},
        {"transfer-encoding", {"POST /control HTTP/1.1\r\n" + bearer + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"}, 400, {}},
        {"transfer-encoding comes before content-length", {get + bearer + "Transfer-Encoding: x\r\nContent-Length: -1\r\n\r\n"}, 400, {}},
        {"content length 8193", {post(paddedCommand(8193))}, 400, {}},
        {"content length 8193 announced, body not sent", {"POST /control HTTP/1.1\r\n" + bearer + "Content-Length: 8193\r\n\r\n"}, 400, {}},
        {"content length negative", {get + bearer + "Content-Length: -1\r\n\r\n"}, 400, {}},
        {"content length not decimal", {get + bearer + "Content-Length: 0x10\r\n\r\n"}, 400, {}},
        {"content length with a sign", {get + bearer + "Content-Length: +0\r\n\r\n"}, 400, {}},
        {"content length empty", {get + bearer + "Content-Length:\r\n\r\n"}, 400, {}},
        {"content length huge", {get + bearer + "Content-Length: 99999999999999999999999\r\n\r\n"}, 400, {}},
        {"content length absent on POST", {"POST /control HTTP/1.1\r\n" + bearer + "\r\n"}, 400, {}},
        {"content length 0 on POST", {"POST /control HTTP/1.1\r\n" + bearer + "Content-Length: 0\r\n\r\n"}, 400, {}},
        {"content-length comes before the request line", {"GET  /status HTTP/1.1\r\n" + bearer + "Content-Length: x\r\n\r\n"}, 400, {}},
        {"two blanks in the request line", {"GET  /status HTTP/1.1\r\n" + bearer + "\r\n"}, 400, {}},
        {"blank at the end of the request line", {"GET /status HTTP/1.1 \r\n" + bearer + "\r\n"}, 400, {}},
        {"request line of two parts", {"GET /status\r\n" + bearer + "\r\n"}, 400, {}},
        {"tab in the request line", {"GET\t/status HTTP/1.1\r\n" + bearer + "\r\n"}, 400, {}},
        {"query string on status", {"GET /status?x=1 HTTP/1.1\r\n" + bearer + "\r\n"}, 404, {}},
        {"query string on control", {"POST /control?a=b HTTP/1.1\r\n" + bearer + "Content-Length: 2\r\n\r\n{}"}, 404, {}},
        {"method in lower case", {"get /status HTTP/1.1\r\n" + bearer + "\r\n"}, 404, {}},
        {"wrong method for status", {"POST /status HTTP/1.1\r\n" + bearer + "\r\n"}, 404, {}},
        {"wrong method for control", {"GET /control HTTP/1.1\r\n" + bearer + "\r\n"}, 404, {}},
        {"PUT", {"PUT /control HTTP/1.1\r\n" + bearer + "Content-Length: 2\r\n\r\n{}"}, 404, {}},
        {"trailing slash", {"GET /status/ HTTP/1.1\r\n" + bearer + "\r\n"}, 404, {}},
        {"404 comes before the body", {"POST /controls HTTP/1.1\r\n" + bearer + "Content-Length: 3\r\n\r\nxyz"}, 404, {}},
        {"body without action", {post(R"({"target":"ptt"})")}, 400, {}},
        {"optional of the wrong type", {post(R"({"action":"press","target":1})")}, 400, {}},
        {"body not JSON", {post("press")}, 400, {}},
        {"the handler refuses", {post(R"({"action":"jump"})")}, 409, ControlCommand{"jump", {}, {}, {}}},
        {"body cut by the content length", {post(press).substr(0, post(press).size() - 1) + "X"}, 400, {}},

        {"header block not UTF-8", {get + bearer + "X-Name: \xc3\x28\r\n\r\n"}, 0, {}},
        {"peer stops inside the head", {get + bearer}, 0, {}, true},
        {"peer stops inside the body", {"POST /control HTTP/1.1\r\n" + bearer + "Content-Length: 10\r\n\r\n{}"}, 0, {}, true},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t handledBefore = handlerThread_.commands().size();
        RawClient client(port_);
        ASSERT_TRUE(client.connected());
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            if (i > 0) std::this_thread::sleep_for(30ms);
            client.send(c.pieces[i]);
        }
        if (c.halfClose) client.finishSending();
        // The connection lives far longer than this wait: whatever closes it is the server's verdict.
        const std::string response = client.receiveAll();
        EXPECT_TRUE(client.closed());
        EXPECT_EQ(statusCode(response), c.code) << response;
        if (c.code == 0) {
            EXPECT_EQ(response, "");
        } else if (c.code == 200) {
            EXPECT_EQ(decodeControlStatus(bodyOf(response)), (ControlStatus{true, false, false, "group:Palco"}));
        } else if (c.code == 409) {
            EXPECT_EQ(bodyOf(response), R"({"error":"Ação desconhecida."})");
        } else {
            EXPECT_EQ(response, "HTTP/1.1 " + std::to_string(c.code) +
                                    " Error\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
                                    "Content-Length: 0\r\nConnection: close\r\n\r\n");
        }
        const auto commands = handlerThread_.commands();
        if (c.handled) {
            ASSERT_EQ(commands.size(), handledBefore + 1);
            EXPECT_EQ(commands.back(), *c.handled);
        } else {
            EXPECT_EQ(commands.size(), handledBefore);
        }
    }
}

TEST_F(ControlServerTest, AnOkAnswerIsExactlyTheseBytes) {
    handlerThread_.behave([](const ControlCommand&) { return ControlStatus{true, false, false, "group:Palco"}; });
    RawClient client(port_);
    client.send(post(R"({"action":"press","target":"group","name":"Palco"})"));
    const std::string body = R"({"connected":true,"talking":false,"latched":false,"target":"group:Palco"})";
    EXPECT_EQ(client.receiveAll(),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-store\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    EXPECT_TRUE(client.closed());
}

TEST_F(ControlServerTest, ARefusalIsA409WithItsText) {
    handlerThread_.behave([](const ControlCommand& command) -> ControlStatus {
        if (command.action == "jump") throw NetworkFailure(VeltranoError::rejected, "Ação desconhecida.");
        if (command.action == "odd") throw 42;
        return ControlStatus{true, false, false, std::string("group:\xff")};  // cannot be written as JSON
    });
    const std::pair<const char*, const char*> cases[] = {
        {R"({"action":"jump"})", R"({"error":"Ação desconhecida."})"},
        {R"({"action":"odd"})", R"({"error":"Falha ao executar o comando."})"},
        {R"({"action":"status"})", R"({"error":"Não foi possível codificar o estado."})"},
    };
    for (const auto& [command, error] : cases) {
        SCOPED_TRACE(command);
        RawClient client(port_);
        client.send(post(command));
        const std::string response = client.receiveAll();
        EXPECT_EQ(response.substr(0, response.find("\r\n")), "HTTP/1.1 409 Error");
        EXPECT_NE(response.find("Content-Length: " + std::to_string(std::string(error).size()) + "\r\n"), std::string::npos);
        EXPECT_EQ(bodyOf(response), error);
    }
}

// Every place holds a request the server has read: a newcomer is closed at once, unanswered.
TEST_F(ControlServerTest, TheThirtyThirdConnectionIsClosedAtOnceWhenEveryPlaceHoldsARequest) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    handlerThread_.behave([released](const ControlCommand&) {
        released.wait_for(patience);
        return ControlStatus{true, false, false, "group:Palco"};
    });
    // Thirty-one heads whose bodies never come, then one command the handler takes and holds: once
    // it is taken, the server has read every head sent before it.
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 31; ++i) {
        held.push_back(std::make_unique<RawClient>(port_));
        ASSERT_TRUE(held.back()->connected());
        held.back()->send("POST /control HTTP/1.1\r\n" + bearer + "Content-Length: 50\r\n\r\n{");
    }
    RawClient taken(port_);
    taken.send(post(R"({"action":"press","target":"ptt"})"));
    ASSERT_TRUE(eventually([&] { return handlerThread_.commands().size() == 1; }));

    // A place it was kept in would close it only at the end of its life, long after this wait.
    RawClient extra(port_);
    extra.send("GET /status HTTP/1.1\r\n" + bearer + "\r\n");
    EXPECT_EQ(extra.receiveAll(), "");
    EXPECT_TRUE(extra.closed()) << "kept, not closed at once";
    for (auto& client : held) {
        EXPECT_EQ(client->receiveAll(10ms), "");
        EXPECT_FALSE(client->closed());
    }

    // A place that frees up takes a new connection again.
    release.set_value();
    EXPECT_EQ(statusCode(taken.receiveAll()), 200);
    // Until the answered connection has lingered out, a newcomer is still closed at once.
    bool answered = false;
    for (const auto deadline = Clock::now() + patience; !answered && Clock::now() < deadline;) {
        RawClient next(port_);
        next.send("GET /status HTTP/1.1\r\n" + bearer + "\r\n");
        answered = statusCode(next.receiveAll()) == 200;
    }
    EXPECT_TRUE(answered);
}

// Strangers that connect and send a byte now and then never keep a button surface out: a newcomer
// takes the place of the oldest connection whose request head has not arrived whole.
TEST_F(ControlServerTest, StrangersWithoutAWholeHeadMakeRoomForARequest) {
    std::vector<std::unique_ptr<RawClient>> strangers;
    for (int i = 0; i < 32; ++i) {
        strangers.push_back(std::make_unique<RawClient>(port_));
        ASSERT_TRUE(strangers.back()->connected());
        strangers.back()->send("G");
    }
    RawClient request(port_);
    request.send("GET /status HTTP/1.1\r\n" + bearer + "\r\n");
    EXPECT_EQ(statusCode(request.receiveAll()), 200);
    // Its life outlasts the wait: only making room closes it.
    EXPECT_EQ(strangers.front()->receiveAll(), "");
    EXPECT_TRUE(strangers.front()->closed()) << "not closed to make room";
}

TEST_F(ControlServerTest, ThirtyTwoClientsAtOnceAreAllAnswered) {
    std::vector<std::thread> clients;
    std::vector<std::string> responses(32);
    for (std::size_t i = 0; i < responses.size(); ++i) {
        clients.emplace_back([&, i] {
            RawClient client(port_);
            client.send(post(R"({"action":"press","target":"ptt","source":"deck-)" + std::to_string(i) + "\"}"));
            responses[i] = client.receiveAll();
        });
    }
    for (auto& client : clients) client.join();
    for (const auto& response : responses) EXPECT_EQ(statusCode(response), 200) << response;
    EXPECT_EQ(handlerThread_.commands().size(), responses.size());
}

TEST_F(ControlServerTest, ASilentConnectionIsClosedAfterFiveSeconds) {
    ASSERT_NO_FATAL_FAILURE(serve(ControlLimits()));  // as the application has them
    WakeLateness machine;
    RawClient silent(port_);
    RawClient halfway(port_);
    halfway.send("POST /control HTTP/1.1\r\n" + bearer + "Content-Length: 50\r\n\r\n{");
    EXPECT_EQ(silent.receiveAll(), "");
    EXPECT_EQ(halfway.receiveAll(), "");
    const auto bound = machine.bound(5s);
    for (RawClient* client : {&silent, &halfway}) {
        EXPECT_TRUE(client->closed());
        EXPECT_GE(client->closedAfter(), 4800ms);
        EXPECT_LT(client->closedAfter(), bound) << "not closed when its life was up";
    }
    EXPECT_TRUE(handlerThread_.commands().empty());
}

// The handler's thread is busy past the connection's life: the command is withdrawn, the client
// hears so before the connection ends, and the handler never acts on it.
TEST_F(ControlServerTest, ACommandNotTakenInTimeIsWithdrawnAndAnswered) {
    ASSERT_NO_FATAL_FAILURE(serve(ControlLimits()));  // as the application has them
    std::promise<void> answered;
    handlerThread_.occupy(answered.get_future().share());
    WakeLateness machine;
    RawClient client(port_);
    client.send(post(R"({"action":"press","target":"ptt"})"));
    const std::string response = client.receiveAll();
    EXPECT_EQ(statusCode(response), 409);
    EXPECT_EQ(bodyOf(response), R"({"error":"Sem resposta a tempo; o comando não foi executado."})");
    EXPECT_GE(client.closedAfter(), 4800ms);
    EXPECT_LT(client.closedAfter(), machine.bound(5s)) << "not answered when its life was up";

    // The handler's thread is free again and comes to the withdrawn command, queued before this.
    answered.set_value();
    handlerThread_.drain();
    EXPECT_TRUE(handlerThread_.commands().empty());
}

// A handler that has taken the command and runs past the 5 s still gets its answer to the client.
// Its grace is lengthened here: a busy machine may keep the handler's thread from returning for long
// after its second of sleep past the life, and the grace's own length is not what is checked.
TEST_F(ControlServerTest, ATakenCommandIsAnsweredEvenWhenTheHandlerIsSlow) {
    const ControlLimits limits{.takenCommandGrace = lasting};
    ASSERT_NO_FATAL_FAILURE(serve(limits));
    handlerThread_.behave([life = limits.connectionLife](const ControlCommand&) {
        std::this_thread::sleep_for(life + 1s);
        return ControlStatus{true, true, false, "ptt"};
    });
    RawClient client(port_);
    client.send(post(R"({"action":"press","target":"ptt"})"));
    const std::string response = client.receiveAll();
    EXPECT_EQ(statusCode(response), 200);
    EXPECT_EQ(decodeControlStatus(bodyOf(response)), (ControlStatus{true, true, false, "ptt"}));
    EXPECT_EQ(handlerThread_.commands().size(), 1u);
}

TEST_F(ControlServerTest, StopClosesConnectionsAndAcceptsNoMore) {
    RawClient open(port_);
    ASSERT_TRUE(open.connected());
    // Connections are accepted in the order they came: once a later one is answered, `open` is one
    // the server holds, not one still waiting in the listener's queue.
    RawClient later(port_);
    later.send("GET /status HTTP/1.1\r\n" + bearer + "\r\n");
    ASSERT_EQ(statusCode(later.receiveAll()), 200);
    server_->stop();
    // Its life outlasts the wait: only the stop closes it.
    EXPECT_EQ(open.receiveAll(), "");
    EXPECT_TRUE(open.closed());
    RawClient late(port_);
    EXPECT_FALSE(late.connected());
    EXPECT_THROW(server_->start(), NetworkFailure);
}

// However a request is cut into reads, and wherever a cut falls in the blank line that ends the
// head, the reader comes to the verdict it reaches on the whole request, at the same byte.
TEST(ControlRequestReaderTest, EveryCutGivesTheVerdictOfTheWholeRequest) {
    const std::string press = R"({"action":"press","target":"ptt"})";
    const std::string requests[] = {
        "GET /status HTTP/1.1\r\n" + bearer + "\r\n",
        post(press),
        post(press) + "trailing",
        "GET /status HTTP/1.1\r\nAuthorization: Bearer x\r\n\r\n",
        "GET /status HTTP/1.1\r\n" + bearer + "Origin: x\r\n\r\n",
        "POST /control HTTP/1.1\r\n" + bearer + "Content-Length: 5\r\n\r\n{\"a\"",
        "POST /nowhere HTTP/1.1\r\n" + bearer + "Content-Length: 2\r\n\r\n{}",
        "GET /status HTTP/1.1\r\n" + bearer + "X: \xc3\x28\r\n\r\n",
        std::string(16390, 'x'),
    };
    for (const std::string& request : requests) {
        SCOPED_TRACE(request.substr(0, 40));
        for (std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{4096}}) {
            SCOPED_TRACE(cut);
            ControlRequestReader reader(token);
            ControlRequest verdict;
            std::size_t read = 0;
            while (read < request.size() && verdict.kind == ControlRequest::Kind::incomplete) {
                const std::size_t length = std::min(cut, request.size() - read);
                verdict = reader.read(std::string_view(request).substr(read, length), false);
                read += length;
            }
            const bool peerDone = verdict.kind == ControlRequest::Kind::incomplete;
            if (peerDone) verdict = reader.read({}, true);
            const ControlRequest whole = readControlRequest(request.substr(0, read), peerDone, token);
            EXPECT_EQ(verdict.kind, whole.kind);
            EXPECT_EQ(verdict.code, whole.code);
            EXPECT_EQ(verdict.command, whole.command);
        }
    }
}

TEST(ControlServerSetupTest, TokensShorterThan32CharactersAreRefused) {
    HandlerThread handlerThread;
    auto make = [&](const std::string& token) {
        ControlServer server(0, false, token, handlerThread.handler(), handlerThread.context());
    };
    try {
        make(std::string(31, 'a'));
        ADD_FAILURE() << "a 31-character token was taken";
    } catch (const NetworkFailure& failure) {
        EXPECT_EQ(failure.error, VeltranoError::invalidConfiguration);
    }
    std::string accents;
    for (int i = 0; i < 31; ++i) accents += "é";  // 62 bytes, 31 characters
    EXPECT_THROW(make(accents), NetworkFailure);
    EXPECT_NO_THROW(make(std::string(32, 'a')));
    EXPECT_NO_THROW(make(accents + "é"));
}

TEST(ControlServerSetupTest, WithoutAContextTheHandlerRunsOnTheServersThread) {
    HandlerThread handlerThread;  // only for the application object
    ControlServer server(0, false, token, [](const ControlCommand&) {
        EXPECT_EQ(QThread::currentThread()->objectName(), "veltrano.control.http");
        return ControlStatus{false, false, false, {}};
    });
    server.start();
    RawClient client(server.port());
    client.send("GET /status HTTP/1.1\r\n" + bearer + "\r\n");
    EXPECT_EQ(bodyOf(client.receiveAll()), R"({"connected":false,"talking":false,"latched":false})");
}

TEST(ControlServerSetupTest, ABusyPortFailsTheStart) {
    HandlerThread handlerThread;
    ControlServer first(0, false, token, handlerThread.handler(), handlerThread.context());
    first.start();
    ControlServer second(first.port(), false, token, handlerThread.handler(), handlerThread.context());
    EXPECT_THROW(second.start(), TransportFailure);
}

// Loopback only unless the network is allowed; checked where the machine has another address.
TEST(ControlServerSetupTest, WithoutLanOnlyLoopbackReachesIt) {
    std::string other;
    for (const QHostAddress& address : QNetworkInterface::allAddresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) other = address.toString().toStdString();
    if (other.empty()) GTEST_SKIP() << "no address besides loopback";

    HandlerThread handlerThread;
    for (bool allowLAN : {false, true}) {
        SCOPED_TRACE(allowLAN);
        ControlServer server(0, allowLAN, token, handlerThread.handler(), handlerThread.context());
        server.start();
        RawClient local(server.port());
        EXPECT_TRUE(local.connected());
        RawClient remote(server.port(), other.c_str());
        EXPECT_EQ(remote.connected(), allowLAN);
    }
}

}  // namespace
