#pragma once

// Test support: the central's side of one client exchange, scripted. It accepts one connection,
// reads the client's first message, answers it (or stays silent) and then watches whether the
// client ends the connection. Tests that only need a central's ordinary answers can later put the
// real central in its place: what they check is the client's result, the first message the central
// saw, and whether the client left the connection open.

// Before any Qt header: the record has a member that Qt's `slots` keyword would rewrite.
#include "protocol/Message.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "network/LoopbackCentral.h"

namespace veltrano::testing {

class ScriptedCentral {
public:
    struct Served {
        std::optional<Message> request;  // the client's first message
        bool clientEnded = false;        // the client ended the connection after the answer
    };

    explicit ScriptedCentral(const std::vector<std::pair<std::string, std::string>>& accounts) : central(keys(accounts)) {}

    ~ScriptedCentral() {
        closeServed();
        if (script.valid()) script.wait();
    }

    std::uint16_t port() const { return central.port(); }

    // Serves the next connection in the background: reads one message, waits `delay`, sends
    // `reply` when there is one, then waits for the client to end the connection.
    void serve(std::optional<Message> reply, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        script = std::async(std::launch::async, [this, reply = std::move(reply), delay] {
            Served served;
            auto wire = central.next();
            if (!wire) return served;
            {
                std::lock_guard guard(lock);
                accepted = wire;
            }
            try {
                served.request = wire->receive();
                {
                    std::lock_guard guard(lock);
                    requestRead = true;
                }
                read.notify_all();
                std::this_thread::sleep_for(delay);
                if (reply) wire->send(*reply);
                wire->receive();  // a second message means the client carried on
            } catch (...) {
                served.clientEnded = !closedHere;
            }
            return served;
        });
    }

    // What the script saw, waiting up to `limit` for the client to end the connection; past that
    // the central closes it itself and `clientEnded` stays false.
    Served result(std::chrono::milliseconds limit = patience) {
        if (script.wait_for(limit) != std::future_status::ready) closeServed();
        return script.get();
    }

    // True once the script has read the client's first message: the client now waits for the answer.
    bool requestArrives(std::chrono::milliseconds limit = patience) {
        std::unique_lock guard(lock);
        return read.wait_for(guard, limit, [this] { return requestRead; });
    }

    // True when a connection arrives within `limit`.
    bool connectionArrives(std::chrono::milliseconds limit) { return central.next(limit) != nullptr; }

private:
    void closeServed() {
        std::shared_ptr<Wire> wire;
        {
            std::lock_guard guard(lock);
            wire = accepted;
        }
        if (!wire) return;
        closedHere = true;
        wire->close();
    }

    LoopbackCentral central;
    std::future<Served> script;
    std::mutex lock;
    std::condition_variable read;
    bool requestRead = false;
    std::shared_ptr<Wire> accepted;
    std::atomic<bool> closedHere = false;
};

}  // namespace veltrano::testing
