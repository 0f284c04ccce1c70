// Bridges on a running central and the audio server of the test services (fails when missing).
#include "audio/AudioBridges.h"

#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>


#include <thread>

#include "audio/AudioError.h"
#include "core/Samples.h"
#include "desktop/audio/MonitorEnergy.h"
#include "network/LoopbackCentral.h"
#include "network/central/CentralHarness.h"
#include "protocol/AudioPackets.h"
#include "protocol/VeltranoError.h"

namespace veltrano {
namespace {

using namespace std::chrono_literals;

// The routes, the device check and the monitor all use this one uid, so the sound is measured on
// the same device the bridges play to.
const std::string bridgeUid = "Pro_Tools_Audio_Bridge_16_UID";

// A started central with the groups PALCO and LUZ and one account, stopped when the test ends. It
// keeps the configuration it was started with because the talk test reads the port from there.
// Tests declare it before their bridges, so it is destroyed after them.
struct RunningCentral {
    CentralConfiguration configuration;
    std::unique_ptr<Central> central;

    RunningCentral() {
        veltrano::testing::ensureApplication();
        configuration.groupNames = {"PALCO", "LUZ"};
        Account ana = Account::named("ana");
        ana.key = veltrano::testing::keyText(1);
        // Ana belongs to PALCO only. LUZ exists without a member, so nobody can talk on it in
        // these tests.
        ana.groups["PALCO"] = Membership{true, true};
        configuration.accounts.push_back(ana);
        central = std::make_unique<Central>([](const std::string&) {}, [](const std::string&) {});
        veltrano::testing::startOnFreePort(*central, configuration);
    }
    ~RunningCentral() { central->stop(); }
};

// Leaves `input` at its default, since these tests only set outputs.
HardwareRoute route(std::string kind, std::string target, int output) {
    HardwareRoute r;
    r.kind = std::move(kind);
    r.target = std::move(target);
    r.deviceUID = bridgeUid;
    r.output = output;
    return r;
}

bool serverHasBridgeDevice() { return AudioHardware::find(AudioHardware::devices(), bridgeUid) != nullptr; }

TEST(AudioBridgesOnTheServer, AFailedRouteLeavesNothingBehind) {
    ASSERT_TRUE(serverHasBridgeDevice()) << "the virtual audio device is missing: start it with scripts/services.sh";
    RunningCentral running;
    AudioBridges bridges;
    const std::vector<HardwareRoute> good = {route("group", "PALCO", 1), route("user", "ana", 2)};
    auto routes = good;
    // The bad route stands last on purpose: two valid routes come before it, so the failure has
    // something to undo.
    routes.push_back(route("group", "NINGUEM", 3));  // the central knows no such channel
    try {
        bridges.start(routes, *running.central, [](const std::string&) {});
        FAIL() << "an unknown channel was accepted";
    } catch (const NetworkFailure& failure) {
        EXPECT_EQ(failure.error, VeltranoError::invalidConfiguration);
    }
    EXPECT_EQ(bridges.runningCount(), 0u);
    // The first two were removed from the central: the same ids register again.
    EXPECT_NO_THROW(bridges.start(good, *running.central, [](const std::string&) {}));
    EXPECT_EQ(bridges.runningCount(), 2u);
    bridges.stop(*running.central);
    EXPECT_EQ(bridges.runningCount(), 0u);
}

TEST(AudioBridgesOnTheServer, AStopDuringAStartMakesItGiveUp) {
    ASSERT_TRUE(serverHasBridgeDevice()) << "the virtual audio device is missing: start it with scripts/services.sh";
    RunningCentral running;
    // The device callback needs the address of an object that is still being constructed, so it
    // goes through this pointer. It is set before `start`, the call during which the callback
    // runs.
    AudioBridges* self = nullptr;
    // The stop arrives while the start is under way (here: while it reads the device list).
    AudioBridges bridges([&] {
        // Re-enters the object from within its own start, so `start` must not hold a lock here
        // that `stop` needs. The real device list is still returned, which leaves the stop as the
        // only reason to fail.
        self->stop(*running.central);
        return AudioHardware::devices();
    });
    self = &bridges;
    try {
        bridges.start({route("group", "PALCO", 1)}, *running.central, [](const std::string&) {});
        FAIL() << "the overtaken start went on";
    } catch (const NetworkFailure& failure) {
        EXPECT_EQ(failure.error, VeltranoError::disconnected);
    }
    EXPECT_EQ(bridges.runningCount(), 0u);
    // Nothing is registered: the route's bridge registers again on a fresh object.
    AudioBridges fresh;
    EXPECT_NO_THROW(fresh.start({route("group", "PALCO", 1)}, *running.central, [](const std::string&) {}));
    fresh.stop(*running.central);
}

TEST(AudioBridgesOnTheServer, AChannelsTalkIsHeardOnItsOutputOnly) {
    ASSERT_TRUE(serverHasBridgeDevice()) << "the virtual audio device is missing: start it with scripts/services.sh";
    RunningCentral running;
    AudioBridges bridges;
    // LUZ sits on the output right next to PALCO's, where a channel mix-up by one would show.
    bridges.start({route("group", "PALCO", 3), route("group", "LUZ", 4)}, *running.central, [](const std::string&) {});

    // Ana talks on PALCO with a tone.
    auto wire = Wire::toCentral("127.0.0.1", running.configuration.port, veltrano::testing::keys({{"ana", veltrano::testing::keyText(1)}}));
    wire->start();
    Message login("login");
    login.user = "ana";
    login.key = veltrano::testing::keyText(1);
    login.protocolVersion = currentProtocolVersion;
    login.codecs = supportedCodecs(opusCoding());
    wire->send(login);
    const auto welcome = wire->receive();
    ASSERT_EQ(welcome.type, "welcome");
    Message talk("talk");
    talk.groups = std::vector<std::string>{"PALCO"};
    talk.requestID = 1;
    wire->send(talk);
    // The very next message must be the ack; any other message arriving first fails the test.
    ASSERT_EQ(wire->receive().type, "ack");
    std::atomic<bool> talking{true};
    // No fatal assertion may stand between here and the `join`: it would return from the test and
    // destroy a joinable thread, which ends the process. That is why `heard.read` is asserted only
    // after the clean-up.
    std::thread talker([&] {
        OutgoingAudio outgoing(negotiatedCodec(welcome, opusCoding()), opusCoding());
        // Counts on across frames, so the sine continues without a jump at each frame boundary.
        long sample = 0;
        auto next = std::chrono::steady_clock::now();
        while (talking) {
            Bytes frame(AudioFrame::bytes);
            for (int i = 0; i < AudioFrame::samples; ++i, ++sample)
                samples::store(frame.data() + 2 * i, static_cast<std::int16_t>(10000 * std::sin(2 * M_PI * 440 * sample / 48000.0)));
            try {
                // A failed send is swallowed, since an exception leaving the thread function would
                // end the process. Lost sound shows up in the measured energy instead.
                wire->sendMedia(outgoing.message(frame));
            } catch (...) {
            }
            // Sleeping until an advancing deadline, instead of for a fixed time, keeps the time
            // spent encoding and sending from adding up as drift.
            next += 20ms;
            std::this_thread::sleep_until(next);
        }
    });
    const auto heard = veltrano::testing::monitorUntilHeard(bridgeUid, 3, 1e9);
    talking = false;
    talker.join();
    wire->close();
    bridges.stop(*running.central);
    ASSERT_TRUE(heard.read) << heard.error;

    const auto& energy = heard.energy;
    EXPECT_GT(energy[2], 1e9);  // PALCO's output, channel 3
    // Each other channel must be exactly zero, LUZ's channel 4 included, so even a faint leak
    // fails. Index `c` is channel `c + 1`.
    for (std::size_t c = 0; c < 16; ++c) {
        if (c != 2) {
            EXPECT_EQ(energy[c], 0) << "channel " << c + 1;
        }
    }
}

}  // namespace
}  // namespace veltrano
