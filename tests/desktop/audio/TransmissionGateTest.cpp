#include "audio/TransmissionGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "network/LoopbackCentral.h"
#include "Patience.h"
#include "core/AudioFrame.h"
#include "core/Samples.h"
#include "protocol/Transport.h"
#include "protocol/VeltranoError.h"

namespace veltrano {
namespace {

// Records what would leave on the media path, and answers each frame with a chosen failure.
class WatchedGate : public TransmissionGate {
public:
    ~WatchedGate() override { set(nullptr, false); }

    std::vector<Message> sent() {
        std::lock_guard guard(lock);
        return messages;
    }
    std::size_t count() {
        std::lock_guard guard(lock);
        return messages.size();
    }
    void waitFor(std::size_t n) {
        veltrano::testing::eventually([&] { return count() >= n; });
    }

    std::exception_ptr answer;

protected:
    void submit(Wire&, const Message& message, Wire::Completion onError) override {
        {
            std::lock_guard guard(lock);
            messages.push_back(message);
        }
        if (answer) onError(answer);
    }

private:
    std::mutex lock;
    std::vector<Message> messages;
};

// A client Wire that is never started: the gate only needs one to hand frames to.
std::shared_ptr<Wire> idleWire() {
    veltrano::testing::ensureApplication();
    return Wire::toCentral("127.0.0.1", 9, std::make_shared<TransportParameters>());
}

// A frame of one constant value, so a test can tell frames apart after the 24 kHz conversion.
Bytes numbered(int n) {
    Bytes frame(AudioFrame::bytes);
    for (int i = 0; i < AudioFrame::samples; ++i) samples::store(frame.data() + 2 * i, static_cast<std::int16_t>(n));
    return frame;
}

// The value in the middle of a pcm24 payload (away from the filter's edges).
int numberOf(const Message& message) {
    if (!message.audio || message.audio->size() != AudioFrame::legacyBytes) return -1;
    return samples::load(message.audio->data() + AudioFrame::legacyBytes / 2);
}

TEST(TransmissionGate, FramesLeaveAsPcm24OnlyWhileOpenWithAWire) {
    WatchedGate gate;
    const auto wire = idleWire();
    gate.enqueue(numbered(1));  // closed: dropped, even though the gate opens before it could run
    gate.set(wire, true);
    gate.enqueue(numbered(2));
    gate.waitFor(1);
    gate.set(nullptr, true);  // open without a wire: dropped
    gate.enqueue(numbered(3));
    gate.set(wire, false);
    gate.enqueue(numbered(4));
    gate.set(wire, true);
    gate.enqueue(numbered(5));
    gate.waitFor(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto sent = gate.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, "audio");
    EXPECT_EQ(numberOf(sent[0]), 2);
    EXPECT_EQ(numberOf(sent[1]), 5);
}

TEST(TransmissionGate, OnlyFailuresOtherThanCongestionReachOnError) {
    struct Case {
        std::exception_ptr answer;
        int reported;
    };
    const Case cases[] = {
        {std::make_exception_ptr(NetworkFailure(VeltranoError::congested)), 0},
        {std::make_exception_ptr(NetworkFailure(VeltranoError::disconnected)), 1},
        {std::make_exception_ptr(std::runtime_error("socket")), 1},
    };
    for (const auto& c : cases) {
        WatchedGate gate;
        std::atomic<int> reported{0};
        gate.setOnError([&](std::exception_ptr) { ++reported; });
        gate.answer = c.answer;
        gate.set(idleWire(), true);
        gate.enqueue(numbered(7));
        gate.waitFor(1);
        gate.set(nullptr, false);
        EXPECT_EQ(reported.load(), c.reported);
    }
}

// The capture thread enqueues numbered frames without pause while another thread flips the gate;
// after each set() returns, nothing enqueued before it may still leave.
TEST(TransmissionGate, NoFrameOfAnOlderRevisionLeavesAfterSet) {
    WatchedGate gate;
    const auto wire = idleWire();
    gate.set(wire, true);
    std::atomic<int> published{0};
    std::atomic<bool> capturing{true};
    std::thread capture([&] {
        for (int n = 1; capturing; ++n) {
            gate.enqueue(numbered(n % 30000));
            published = n % 30000;
            if (n % 30000 == 0) published = 0;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    struct Cut {
        int before;         // the newest frame fully enqueued before set() began
        std::size_t after;  // frames sent when set() returned
    };
    std::vector<Cut> cuts;
    // At least 200 flips, and on until enough frames went through to judge (a loaded machine runs
    // the capture thread seldom), for the suite's patience at most.
    const auto deadline = std::chrono::steady_clock::now() + veltrano::testing::patience;
    for (int round = 0; round < 200 || (gate.count() < 150 && std::chrono::steady_clock::now() < deadline); ++round) {
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        const int before = published;
        gate.set(wire, round % 3 != 2);
        cuts.push_back({before, gate.count()});
    }
    capturing = false;
    capture.join();
    gate.set(nullptr, false);
    const auto sent = gate.sent();
    ASSERT_GT(sent.size(), 100u);
    int violations = 0;
    for (const auto& cut : cuts)
        for (std::size_t i = cut.after; i < sent.size(); ++i) {
            const int n = numberOf(sent[i]);
            // Numbers wrap at 30000; compare within a window.
            if (n <= cut.before && cut.before - n < 10000) ++violations;
        }
    EXPECT_EQ(violations, 0);
}

}  // namespace
}  // namespace veltrano
