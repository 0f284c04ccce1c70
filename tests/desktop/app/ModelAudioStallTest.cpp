// An audio server that stalls never holds the window: the device list is read off the main thread
// and within a limit, leaving the model waits for no audio work, a hung engine is the only one, and
// a join fails with a text that names what did not answer.
#include "desktop/app/SessionFixture.h"

#include <atomic>
#include <future>

#include "audio/AudioError.h"
#include "audio/PlayoutReport.h"
#include "desktop/audio/FakeAudioBackend.h"
#include "desktop/audio/SilentAudioServer.h"
#include "network/SessionHelpers.h"
#include "protocol/AudioPackets.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

using Clock = std::chrono::steady_clock;

// A device list that comes only when the test lets it; counts the reads begun.
struct StalledList {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
    std::vector<AudioHardwareDevice> devices{{7, "fone", "Fone", 1, 2, "fone", "fone_in"}};
    bool done = false;

    AudioHardware::DeviceList reader() {
        return [released = released, reads = reads, devices = devices] {
            ++*reads;
            released.wait();
            return devices;
        };
    }
    void letGo() {
        if (!done) release.set_value();
        done = true;
    }
    ~StalledList() { letGo(); }  // the readers' threads end before the test program does
};

class ModelAudioStallTest : public SessionTest {
protected:
    std::shared_ptr<FakeServer> server = headphoneServer();

    // A client that joins with chosen devices, which need the device list.
    std::unique_ptr<VeltranoModel> choosingClient(const Invitation& invitation) {
        auto made = client(invitation);
        made->setInputDeviceUID("fone_in");
        made->setOutputDeviceUID("fone");
        made->audioBackend = [server = server] { return std::make_unique<FakeAudioBackend>(server); };
        return made;
    }
};

TEST_F(ModelAudioStallTest, TheDeviceListIsReadOffTheMainThreadAndFillsInWhenItComes) {
    StalledList list;
    auto model = this->model(AppRole::client);
    model->deviceList = list.reader();
    // A main thread that waited for the read would wait this whole limit: the calls return long
    // before it, however slow the machine.
    model->sessionTiming.deviceListLimit = std::chrono::duration_cast<std::chrono::milliseconds>(patience);
    EXPECT_TRUE(model->devices().empty());

    const auto began = Clock::now();
    model->refreshDevices();
    model->refreshDevices();  // asked again while the first read waits: one more read, after it
    EXPECT_LT(Clock::now() - began, model->sessionTiming.deviceListLimit) << "the main thread waited for the read";
    ASSERT_TRUE(settle([&] { return list.reads->load() == 1; }));
    EXPECT_TRUE(model->devices().empty());

    list.letGo();
    ASSERT_TRUE(settle([&] { return model->devices() == list.devices && list.reads->load() == 2; }));
}

TEST_F(ModelAudioStallTest, AListThatDoesNotComeInTimeLeavesTheDevicesAndIsLogged) {
    StalledList list;
    auto model = this->model(AppRole::client);
    model->setDevices(list.devices);
    model->deviceList = list.reader();
    model->sessionTiming.deviceListLimit = 200ms;
    model->refreshDevices();
    ASSERT_TRUE(settle([&] { return logText().find("Lista de interfaces: " + std::string(audioServerSilentText)) != std::string::npos; }));
    EXPECT_EQ(model->devices(), list.devices);
}

// The join's own read of the list: a stand-in that never answers in time, and the real reader of a
// server that took the connection and went silent.
TEST_F(ModelAudioStallTest, AJoinWhoseDeviceListDoesNotComeFailsWithTheServersText) {
    for (const bool real : {false, true}) {
        SCOPED_TRACE(real ? "silent server" : "stalled stand-in");
        StalledList list;
        std::optional<SilentAudioServer> silent;
        ScriptedCentral central;
        auto client = choosingClient(central.invitation());
        if (real) {
            silent.emplace();
            ASSERT_TRUE(silent->ready());
        } else {
            client->deviceList = list.reader();
            client->sessionTiming.deviceListLimit = 200ms;
        }
        auto peer = joined(*client, central);
        ASSERT_TRUE(peer);
        EXPECT_FALSE(client->connected());
        EXPECT_EQ(client->status(), audioServerSilentText);
        EXPECT_FALSE(ModelSessionProbe::audioHung(*client));
    }
}

TEST_F(ModelAudioStallTest, TheModelGoesAtOnceWhileItsJoinWaitsForASilentServer) {
    SilentAudioServer silent;
    ASSERT_TRUE(silent.ready());
    ScriptedCentral central;
    auto client = choosingClient(central.invitation());
    client->join();
    auto peer = central.loggingIn();
    ASSERT_TRUE(peer);
    peer->send(welcome());
    ASSERT_TRUE(settle([&] { return silent.contacted(); }));

    // Gone while the join's reader still waits for the server, before its limit lets the
    // connection go: a model that waited for its join would go only after that.
    client.reset();
    EXPECT_TRUE(silent.stillHeld()) << "the model waited for its join to give up on the server";
}

TEST_F(ModelAudioStallTest, AHungEngineIsTheOnlyOneWhateverTheAttemptsAndTheRetryFollowsItsRelease) {
    std::promise<void> answer;
    auto answered = answer.get_future().share();
    auto made = std::make_shared<std::atomic<int>>(0);
    ScriptedCentral central;
    auto client = this->client(central.invitation());
    client->clientReconnect().setEnabled(true);
    client->audioBackend = [this, made, answered]() -> std::unique_ptr<AudioBackend> {
        if ((*made)++ == 0) return std::make_unique<HangingBackend>(server, answered, true, false);
        return std::make_unique<FakeAudioBackend>(server);
    };
    Letting letting{answer};

    ASSERT_TRUE(joined(*client, central));
    EXPECT_EQ(client->status(), AudioIO::hungText);
    ASSERT_TRUE(ModelSessionProbe::audioHung(*client));

    // The operator's joins fail at once, saying why; the policy's retries wait. None reaches the
    // central or makes an engine, nor waits for the hung device: such a wait lasts until the test
    // lets it go or at least an engine's start limit.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto began = Clock::now();
        client->join();
        EXPECT_LT(Clock::now() - began, AudioIO::startLimit) << "the join waited for the device";
        EXPECT_FALSE(client->joining());
        EXPECT_EQ(client->status(), AudioIO::hungText);
        ModelSessionProbe::retry(*client);
        EXPECT_FALSE(client->joining());
        EXPECT_EQ(client->status(), AudioIO::hungText);
    }
    EXPECT_EQ(made->load(), 1);

    // The device lets go: the waiting retry joins at once, with a fresh engine.
    letting.now();
    auto peer = central.loggingIn();
    // What the model made of the release, should no login come: still hung, a retry dropped, or
    // a join that never reached the central.
    ASSERT_TRUE(peer) << client->status() << "; hung " << ModelSessionProbe::audioHung(*client) << ", joining "
                      << client->joining() << ", engines " << made->load();
    peer->send(welcome());
    ASSERT_TRUE(settle([&] { return client->connected(); })) << client->status();
    EXPECT_EQ(made->load(), 2);
}

// A session whose device ran empty leaves the evidence in the diagnostic log while it lasts: the
// engine's counts, the device's pace and the queue of the speaker heard, on the engine's clock.
TEST_F(ModelAudioStallTest, ASessionsPlaybackTroubleReachesTheDiagnosticLog) {
    ScriptedCentral central;
    auto client = this->client(central.invitation());
    client->audioBackend = [server = server] { return std::make_unique<FakeAudioBackend>(server); };
    auto clock = std::make_shared<std::atomic<double>>(100);
    client->audioClock = [clock] { return clock->load(); };
    auto peer = joined(*client, central);
    ASSERT_TRUE(peer && client->connected()) << client->status();

    Message audio("audio");
    audio.user = "bia";
    audio.groups = std::vector<std::string>{"Palco"};
    audio.audio = *opusCoding().toLegacy(voiceFrame(0));
    for (int i = 0; i < 3; ++i) peer->send(audio);
    ASSERT_TRUE(settle([&] { return !client->heardUsers().empty(); }));
    server->underruns = 2;
    *clock = 100 + PlayoutReport::period + 1;
    ASSERT_TRUE(settle([&] { return logText().find("Reprodução a ") != std::string::npos; })) << logText();
    EXPECT_NE(logText().find("saída vazia 2, mixer sem quadro 0, filas reiniciadas 0, quadros descartados 0; fila/alvo bia "),
              std::string::npos)
        << logText();
}

}  // namespace
