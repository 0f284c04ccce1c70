// An audio server that takes the connection and then never answers (stopped, overloaded,
// restarting), or answers each request late, holds nothing of ours for long: every wait on it ends
// with a text that names the server, not a missing device.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "Patience.h"
#include "audio/AudioError.h"
#include "audio/AudioHardware.h"
#include "audio/AudioIO.h"
#include "audio/PulseServer.h"
#include "desktop/audio/SilentAudioServer.h"
#include "desktop/audio/SlowAudioServer.h"

namespace veltrano {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// libpulse's own limit on a server that does not answer: a wait left to it ends only then. Ours end
// at the server's answer limit, which even a busy machine keeps well before this.
constexpr auto libpulseLimit = 30s;

std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const AudioError& failure) {
        return failure.message();
    }
    return "(no failure)";
}

TEST(AudioServerSilenceTest, TheDeviceListOfASilentServerEndsWithinTheLimit) {
    testing::SilentAudioServer server;
    ASSERT_TRUE(server.ready());

    auto began = Clock::now();
    EXPECT_EQ(failureOf([] { AudioHardware::list(); }), audioServerSilentText);
    EXPECT_LT(Clock::now() - began, libpulseLimit);
    EXPECT_TRUE(server.contacted());

    // The form that never throws passes the silence on as no devices, as for no server at all.
    began = Clock::now();
    EXPECT_TRUE(AudioHardware::devices().empty());
    EXPECT_LT(Clock::now() - began, libpulseLimit);
}

TEST(AudioServerSilenceTest, TheDeviceListOfALateServerIsReadWithinOneAnswerLimitInAll) {
    struct Case {
        std::chrono::milliseconds late;  // of every answer
        std::string failure;             // empty: the list comes
    };
    // Reading the list takes four exchanges, two of them to connect: at 1.5 s each, every step is
    // well within the limit, and the whole read is not.
    const Case cases[] = {{300ms, ""}, {1500ms, audioServerSilentText}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.late.count());
        testing::SlowAudioServer server(c.late);
        ASSERT_TRUE(server.ready()) << "no audio server to stand in front of";
        const auto began = Clock::now();
        std::size_t found = 0;
        const auto failure = failureOf([&] { found = AudioHardware::list().size(); });
        // Ended by our limit on the whole read, or by the list: never left to libpulse's. Which of
        // the two it was is told by the failure below, not by the clock.
        EXPECT_LT(Clock::now() - began, libpulseLimit);
        if (c.failure.empty()) {
            EXPECT_EQ(failure, "(no failure)");
            EXPECT_GT(found, 0u);
        } else {
            EXPECT_EQ(failure, c.failure);
        }
    }
}

TEST(AudioServerSilenceTest, AnEngineStartOnASilentServerFailsCleanlyWithoutHanging) {
    testing::SilentAudioServer server;
    ASSERT_TRUE(server.ready());
    auto hung = std::make_shared<HungEngines>();
    auto engine = AudioIO::make({}, &pulseBackend, hung);
    // The silence is told within the server's answer limit, which the engine's own start limit
    // leaves only a second beside: a busy machine runs past that. Stretched to libpulse's limit, the
    // start limit still calls a wait that our answer limit does not end a hang.
    engine->setStartLimit(libpulseLimit);

    const auto began = Clock::now();
    const auto failure = failureOf([&] {
        engine->start(std::nullopt, std::nullopt, std::nullopt, 1, std::nullopt, [](const Bytes&) {},
                      [](const std::string&) {});
    });
    EXPECT_LT(Clock::now() - began, libpulseLimit);
    EXPECT_EQ(failure, audioServerSilentText);
    // The server's silence was answered inside the start: nothing is left waiting on it.
    EXPECT_FALSE(engine->hung());
    EXPECT_FALSE(hung->any());
}

TEST(AudioServerSilenceTest, AListReadWithinALimitGivesTheListTheErrorOrTheServersText) {
    const std::vector<AudioHardwareDevice> one{{7, "fone", "Fone", 0, 2, "fone", {}}};
    std::promise<void> release;
    auto released = release.get_future().share();
    struct Case {
        const char* what;
        AudioHardware::DeviceList read;
        std::chrono::milliseconds limit;
        std::string failure;  // empty: the list comes
    };
    // A reader that answers gets a limit no busy machine runs past: starting its thread alone can
    // take longer than the short one.
    const auto ample = std::chrono::duration_cast<std::chrono::milliseconds>(veltrano::testing::patience);
    const Case cases[] = {
        {"answers", [&] { return one; }, ample, ""},
        {"fails", [] () -> std::vector<AudioHardwareDevice> { throw AudioError::unavailable("Interface indisponível."); },
         ample, "Interface indisponível."},
        {"never answers in time",
         [released] {
             released.wait();
             return std::vector<AudioHardwareDevice>();
         },
         200ms, audioServerSilentText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto began = Clock::now();
        std::vector<AudioHardwareDevice> got;
        const auto failure = failureOf([&] { got = AudioHardware::listWithin(c.read, c.limit); });
        // None waits out the ample limit: the list or the failure comes as soon as the reader has
        // it, and a reader that never answers is left at its own short limit.
        EXPECT_LT(Clock::now() - began, ample);
        if (c.failure.empty()) {
            EXPECT_EQ(failure, "(no failure)");
            EXPECT_EQ(got, one);
        } else {
            EXPECT_EQ(failure, c.failure);
        }
    }
    release.set_value();  // the abandoned reader's thread ends with it
}

}  // namespace
}  // namespace veltrano
