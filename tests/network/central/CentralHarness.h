#pragma once

// Test support for the central: a central on a free loopback port with its log captured, and
// clients that log in through the project's own Wire.

#include <gtest/gtest.h>

#include "central/Central.h"

#include <QTcpServer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Patience.h"
#include "network/EventLoopWait.h"
#include "network/HeldPorts.h"
#include "network/LoopbackCentral.h"
#include "client/PasswordLogin.h"
#include "protocol/VeltranoError.h"
#include "protocol/Wire.h"

namespace veltrano::testing {

using namespace std::chrono_literals;

// Lines of a log callback, from any thread.
class LogLines {
public:
    void add(const std::string& line) {
        std::lock_guard guard(lock);
        lines.push_back(line);
        changed.notify_all();
    }

    bool contains(const std::string& line) const {
        std::lock_guard guard(lock);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    bool containsPrefix(const std::string& prefix) const {
        std::lock_guard guard(lock);
        return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(prefix); });
    }

    bool waitFor(const std::string& line, std::chrono::milliseconds limit = patience) const {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, limit, [&] { return std::find(lines.begin(), lines.end(), line) != lines.end(); });
    }

    int count(const std::string& line) const {
        std::lock_guard guard(lock);
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }

    bool waitForCount(const std::string& line, int wanted, std::chrono::milliseconds limit = patience) const {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, limit, [&] { return std::count(lines.begin(), lines.end(), line) >= wanted; });
    }

    std::vector<std::string> all() const {
        std::lock_guard guard(lock);
        return lines;
    }

private:
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::vector<std::string> lines;
};

// A port p with p and p + 2 free (the login-info service takes p + 2), claimed among the tests.
inline std::uint16_t freeCentralPort() { return claimedCentralPort(); }

// Between the probe and the central's bind, another process or an outgoing connection's local port
// may take the port: a start that finds it taken tries a fresh pair.
inline void startOnFreePort(Central& central, CentralConfiguration& configuration) {
    for (int attempt = 1;; ++attempt) {
        configuration.port = freeCentralPort();
        try {
            central.start(configuration);
            return;
        } catch (const std::exception&) {
            if (attempt == 10) throw;
        }
    }
}

inline Account account(const std::string& id, std::map<std::string, Membership> groups) {
    auto made = Account::named(id);
    made.groups = std::move(groups);
    return made;
}

constexpr Membership both{true, true};
constexpr Membership listenOnly{true, false};
constexpr Membership talkOnly{false, true};

class RunningCentral {
public:
    explicit RunningCentral(CentralConfiguration configuration, bool startNow = true)
        : configuration(std::move(configuration)) {
        if (startNow)
            startOnFreePort(central, this->configuration);
        else
            this->configuration.port = freeCentralPort();
    }

    const Account& accountOf(const std::string& id) const {
        for (const auto& a : configuration.accounts)
            if (a.id == id) return a;
        throw std::logic_error("no account " + id);
    }

    std::uint16_t port() const { return configuration.port; }

    bool applicationReady = (ensureApplication(), true);  // a central needs one from its start
    CentralConfiguration configuration;
    LogLines log;
    LogLines failures;
    LogLines details;  // what goes to the diagnostic log alone
    Central central{[this](const std::string& line) { log.add(line); },
                    [this](const std::string& text) { failures.add(text); },
                    [this](const std::string& line) { details.add(line); }};
};

inline std::shared_ptr<Wire> connectAs(std::uint16_t port, const std::string& identity, const std::string& key) {
    auto wire = Wire::toCentral("127.0.0.1", port, keys({{identity, key}}));
    wire->start();
    return wire;
}

inline Message loginMessage(const std::string& user, const std::string& key, std::optional<std::int64_t> version = 7,
                            std::optional<std::vector<std::string>> codecs = std::nullopt) {
    Message message("login");
    message.user = user;
    message.key = key;
    message.protocolVersion = version;
    message.codecs = std::move(codecs);
    return message;
}

// The next message, or the failure; pumps the test thread's events while it waits.
struct Received {
    std::optional<Message> message;
    std::exception_ptr failure;
    bool timedOut = false;
};

inline Received next(Wire& wire, std::chrono::milliseconds limit = patience) {
    auto context = std::make_unique<QObject>();
    auto result = std::make_shared<Received>();
    auto done = std::make_shared<bool>(false);
    wire.receive(context.get(), [result, done](Message message) { result->message = std::move(message); *done = true; },
                 [result, done](std::exception_ptr error) { result->failure = error; *done = true; });
    if (!runUntil([&] { return *done; }, limit)) result->timedOut = true;
    return *result;
}

// Logs in and expects the welcome.
inline std::shared_ptr<Wire> logIn(RunningCentral& central, const std::string& user, std::optional<std::int64_t> version = 7,
                                   std::optional<std::vector<std::string>> codecs = std::nullopt) {
    const auto& key = central.accountOf(user).key;
    const int before = central.log.count(user + " conectado.");
    auto wire = connectAs(central.port(), user, key);
    wire->send(loginMessage(user, key, version, std::move(codecs)));
    auto welcome = next(*wire);
    EXPECT_TRUE(welcome.message && welcome.message->type == "welcome") << user;
    EXPECT_TRUE(central.log.waitForCount(user + " conectado.", before + 1));
    return wire;
}

// What a session received before the answer to a ping sent now: whatever the central queued to it
// before handling that ping comes first (at most five messages are read).
inline std::vector<Message> receivedBeforePing(Wire& wire) {
    wire.submit(Message("ping"), false, {});
    std::vector<Message> received;
    for (int i = 0; i < 5; ++i) {
        auto got = next(wire).message.value_or(Message("(none)"));
        if (got.type == "ack" || got.type == "(none)") break;
        received.push_back(got);
    }
    return received;
}

inline std::string rendered(const std::exception_ptr& error) { return error ? renderError(error) : std::string("(none)"); }

}  // namespace veltrano::testing
