// Many Wires share a few wire threads: connections open and close on them while frames flow on
// others, and no frame is lost, reordered or delivered to the wrong connection, and nothing hangs.

#include "protocol/WireThreads.h"

#include <gtest/gtest.h>

#include <QThread>
#include <algorithm>
#include <atomic>
#include <future>
#include <random>
#include <set>
#include <thread>

#include "network/LoopbackCentral.h"
#include "Patience.h"
#include "protocol/Frame.h"
#include "protocol/VeltranoError.h"
#include "protocol/Wire.h"

using namespace veltrano;
using namespace veltrano::testing;
using namespace std::chrono_literals;

namespace {

template <typename Condition>
bool eventuallyTrue(Condition condition, std::chrono::milliseconds limit = veltrano::testing::patience) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

Message numberedFrame(const char* type, std::uint64_t number) {
    Message message(type);
    message.requestID = number;
    return message;
}

// A blocking receive with a bound: true when it failed as an ended connection does (`disconnected`,
// or the network's error when the peer's end reset it) in time. A receive still waiting at the
// bound is ended by closing the Wire.
bool endsInTime(Wire& wire) {
    auto result = std::async(std::launch::async, [&wire] {
        try {
            for (;;) wire.receive();  // frames sent before the end may still come
        } catch (const NetworkFailure& failure) {
            return failure.error == VeltranoError::disconnected;
        } catch (const TransportFailure&) {
            return true;
        } catch (...) {
            return false;
        }
    });
    if (result.wait_for(patience) != std::future_status::ready) {
        wire.close();
        result.wait();
        return false;
    }
    return result.get();
}

// One direction of a connection under a steady flow: what was admitted and what arrived, in order.
struct Flow {
    std::atomic<std::uint64_t> admitted{0};
    std::atomic<std::uint64_t> received{0};
    std::atomic<int> outOfOrder{0};
};

struct Steady {
    std::shared_ptr<Wire> client;
    std::shared_ptr<Wire> central;
    Flow down;  // central -> client
    Flow up;    // client -> central
};

// Reads `wire` on its own thread, checking that the numbers come 0, 1, 2, ... until it fails.
std::thread reader(std::shared_ptr<Wire> wire, Flow& flow) {
    return std::thread([wire, &flow] {
        try {
            for (;;) {
                Message message = wire->receive();
                if (message.requestID != flow.received.load()) ++flow.outOfOrder;
                ++flow.received;
            }
        } catch (...) {
        }
    });
}

// Admits the next numbered frame when there is room; a refusal (congestion) skips a turn, not a
// number.
void offer(Wire& wire, Flow& flow) {
    try {
        wire.sendMediaFrame(encodeFrame(numberedFrame("audio", flow.admitted.load())));
        ++flow.admitted;
    } catch (const NetworkFailure& failure) {
        EXPECT_EQ(failure.error, VeltranoError::congested);
    }
}

}  // namespace

TEST(WireThreadsTest, AFewThreadsServeEveryWire) {
    ensureApplication();
    auto pool = veltrano::detail::WireThreads::shared();
    EXPECT_EQ(veltrano::detail::WireThreads::shared(), pool);  // one pool for the process
    std::set<QThread*> threads;
    std::vector<QThread*> taken;
    for (int i = 0; i < 40; ++i) taken.push_back(pool->take());
    threads.insert(taken.begin(), taken.end());
    EXPECT_GE(threads.size(), 1u);
    EXPECT_LE(threads.size(), static_cast<std::size_t>(veltrano::detail::WireThreads::maxThreads));
    EXPECT_EQ(threads.size(), static_cast<std::size_t>(std::clamp(QThread::idealThreadCount(), 1, 4)));
    EXPECT_FALSE(pool->onPoolThread());
    for (QThread* thread : taken) pool->release(thread);
}

// Steady connections carry numbered frames both ways while others open, exchange a few frames and
// end in every way a connection ends (either side's close, or the last reference dropped), on
// the same few threads.
TEST(WireThreadsTest, ConnectionsOpenAndCloseWhileFramesFlow) {
    const std::string key = keyText(3);
    LoopbackCentral steadyCentral(keys({{"ana", key}}));
    constexpr int steadyCount = 24;
    std::vector<std::unique_ptr<Steady>> steady;
    std::vector<std::thread> readers;
    std::atomic<int> steadyCloses{0};
    for (int i = 0; i < steadyCount; ++i) {
        auto link = std::make_unique<Steady>();
        link->client = Wire::toCentral("127.0.0.1", steadyCentral.port(), keys({{"ana", key}}), [&] { ++steadyCloses; });
        link->client->start();
        link->client->send(Message("ping"));
        link->central = steadyCentral.next();
        ASSERT_TRUE(link->central);
        ASSERT_EQ(link->central->receive().type, "ping");
        readers.push_back(reader(link->client, link->down));
        readers.push_back(reader(link->central, link->up));
        steady.push_back(std::move(link));
    }

    std::atomic<bool> running{true};
    std::thread pump([&] {
        while (running) {
            for (auto& link : steady) {
                offer(*link->central, link->down);
                offer(*link->client, link->up);
            }
            std::this_thread::sleep_for(4ms);
        }
    });

    constexpr int churners = 4;
    std::atomic<int> cycles{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> churn;
    for (int c = 0; c < churners; ++c) {
        churn.emplace_back([&, c] {
            LoopbackCentral central(keys({{"ana", key}}));
            std::mt19937 random(static_cast<unsigned>(c));
            const auto until = std::chrono::steady_clock::now() + 3s;
            while (std::chrono::steady_clock::now() < until) {
                std::atomic<int> closes{0};
                auto client = Wire::toCentral("127.0.0.1", central.port(), keys({{"ana", key}}), [&closes] { ++closes; });
                client->start();
                std::shared_ptr<Wire> accepted;
                try {
                    client->send(Message("ping"));
                    accepted = central.next();
                    if (!accepted || accepted->receive().type != "ping") throw std::runtime_error("no ping");
                    const int frames = static_cast<int>(random() % 20);
                    for (int i = 0; i < frames; ++i) {
                        accepted->submit(numberedFrame("audio", static_cast<std::uint64_t>(i)), true, {});
                        client->submit(numberedFrame("audio", static_cast<std::uint64_t>(i)), true, {});
                    }
                    for (int i = 0; i < frames / 2; ++i) {
                        if (client->receive().requestID != static_cast<std::uint64_t>(i)) throw std::runtime_error("order");
                    }
                } catch (...) {
                    ++failures;
                    client->close();
                    continue;
                }
                bool ended = true;
                switch (random() % 3) {
                case 0:  // the client closes: its callback runs, the central's end learns it
                    client->close();
                    ended = closes.load() >= 1 && endsInTime(*accepted);
                    break;
                case 1:  // the central's end closes: the client's end fails and runs its callback
                    accepted->close();
                    ended = endsInTime(*client) && eventuallyTrue([&] { return closes.load() >= 1; });
                    break;
                default:  // the central's end is dropped without a close, mid-flow
                    accepted->submit(numberedFrame("audio", 99), true, {});
                    accepted.reset();
                    ended = endsInTime(*client);
                    break;
                }
                if (!ended) ++failures;
                ++cycles;
            }
        });
    }
    for (auto& thread : churn) thread.join();
    // The flows ran beside the churn; on a loaded machine the pump may only now get its turn.
    EXPECT_TRUE(eventuallyTrue([&] {
        return std::all_of(steady.begin(), steady.end(), [](const auto& link) {
            return link->down.admitted.load() > 0 && link->up.admitted.load() > 0;
        });
    }));
    running = false;
    pump.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_GE(cycles.load(), churners);
    for (auto& link : steady) {
        for (Flow* flow : {&link->down, &link->up}) {
            EXPECT_TRUE(eventuallyTrue([&] { return flow->received.load() == flow->admitted.load(); }))
                << flow->received.load() << " of " << flow->admitted.load();
            EXPECT_GT(flow->admitted.load(), 0u);
            EXPECT_EQ(flow->outOfOrder.load(), 0);
        }
    }
    EXPECT_EQ(steadyCloses.load(), 0);  // no steady connection ended meanwhile
    for (auto& link : steady) {
        link->client->close();
        link->central->close();
    }
    for (auto& thread : readers) thread.join();
}
