// Leaving a session never waits for the audio device, even one that hangs.
#include "desktop/app/SessionFixture.h"

#include <atomic>
#include <future>

#include "desktop/audio/FakeAudioBackend.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

class ModelLeaveTest : public SessionTest {
protected:
    std::shared_ptr<FakeServer> server = headphoneServer();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
};

TEST_F(ModelLeaveTest, AHangingDeviceNeitherHoldsTheWindowNorTheNextSessionsEnd) {
    ScriptedCentral central;
    auto client = this->client(central.invitation());
    client->audioBackend = [this] { return std::make_unique<HangingBackend>(server, released, false, true); };
    Letting letting{release};
    ASSERT_TRUE(joined(*client, central));
    ASSERT_TRUE(client->connected()) << client->status();

    // Left before the engine's stop could give up on the device: a leave that waited for the stop
    // would return only once the engine counted as hung.
    client->leave("Desconectado.", false);
    EXPECT_FALSE(ModelSessionProbe::audioHung(*client)) << "the leave waited for the device";
    EXPECT_EQ(client->status(), "Desconectado.");
    EXPECT_FALSE(client->connected());

    // The next join waits for the device behind the stop (a few seconds at most), without holding
    // the main thread.
    client->join();
    auto peer = central.loggingIn();
    ASSERT_TRUE(peer);
    peer->send(welcome());
    EXPECT_FALSE(runUntil([&] { return client->connected(); }, 500ms));
    EXPECT_TRUE(client->joining());
    letting.now();
    ASSERT_TRUE(settle([&] { return client->connected(); })) << client->status();
}

// A device that hangs holds later sessions only until it lets go: the engine's start and stop give
// up after a few seconds, the attempt on the hung start fails with a text the operator understands,
// joins meanwhile fail at once with that text and make no engine, and once the device has let go
// each join gets an engine of its own.
TEST_F(ModelLeaveTest, AHungDeviceHoldsJoinsOnlyUntilItLetsGo) {
    struct Case {
        const char* what;
        bool hangsInStart;
    };
    for (const Case& c : {Case{"hangs in its stop", false}, Case{"hangs in its start", true}}) {
        SCOPED_TRACE(c.what);
        std::promise<void> letGo;
        Letting letting{letGo};
        ScriptedCentral central;
        auto client = this->client(central.invitation());
        auto made = std::make_shared<std::atomic<int>>(0);
        client->audioBackend = [this, made, hung = letGo.get_future().share(),
                                inStart = c.hangsInStart]() -> std::unique_ptr<AudioBackend> {
            if ((*made)++ == 0) return std::make_unique<HangingBackend>(server, hung, inStart, true);
            return std::make_unique<FakeAudioBackend>(server);
        };

        auto peer = joined(*client, central);
        ASSERT_TRUE(peer);
        if (c.hangsInStart) {
            EXPECT_FALSE(client->connected());
            EXPECT_EQ(client->status(), AudioIO::hungText);
        } else {
            ASSERT_TRUE(client->connected()) << client->status();
            client->leave("Desconectado.", false);
            // Known hung once its stop has given up, a few seconds on.
            ASSERT_TRUE(settle([&] { return ModelSessionProbe::audioHung(*client); }));
        }
        ASSERT_TRUE(ModelSessionProbe::audioHung(*client));
        client->join();
        EXPECT_FALSE(client->joining());
        EXPECT_EQ(client->status(), AudioIO::hungText);
        EXPECT_EQ(made->load(), 1);

        letting.now();
        ASSERT_TRUE(settle([&] { return !ModelSessionProbe::audioHung(*client); }));
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(joined(*client, central)) << round;
            EXPECT_TRUE(client->connected()) << client->status();
            client->leave("Desconectado.", false);
            EXPECT_EQ(client->status(), "Desconectado.");
        }
        EXPECT_EQ(made->load(), 3);
    }
}

}  // namespace
