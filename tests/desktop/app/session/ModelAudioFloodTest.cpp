// A central that floods the session with audio under a new speaker name in every frame: what the
// model keeps of the names stays bounded, and the main thread keeps answering while it lasts.
#include "desktop/app/SessionFixture.h"

#include <QMetaObject>
#include <QTimer>

#include <atomic>
#include <thread>

#include "network/SessionHelpers.h"
#include "protocol/AudioPackets.h"
#include "protocol/HandOffMark.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

class ModelAudioFloodTest : public SessionTest {};

TEST_F(ModelAudioFloodTest, ANewSpeakerInEveryFrameFillsTheHeardListOnceWhileTheMainThreadAnswers) {
    ScriptedCentral central;
    auto client = this->client(central.invitation());
    client->sessionTiming.activityPeriod = 20ms;  // many looks, each a chance for the list to grow
    // The scripted central acknowledges no ping: a flood that a busy machine stretches past the
    // silence limit must not end the session.
    client->sessionTiming.silenceLimit = std::chrono::duration_cast<std::chrono::milliseconds>(10 * patience);
    auto peer = joined(*client, central);
    ASSERT_TRUE(peer && client->connected()) << client->status();

    // Every fourth frame under a name of 12 KB, which no account could have.
    constexpr int frames = 6000;
    const auto nameOf = [](int i) {
        return i % 4 == 3 ? std::string(12000, 'x') + std::to_string(i) : "voz-" + std::to_string(i);
    };
    const Bytes sound = *opusCoding().toLegacy(voiceFrame(0));

    // While the flood runs, a call queued to the main thread every 50 ms records how long it waited,
    // and each look at the model checks the bounds.
    std::atomic<bool> flooding{true};
    std::atomic<long long> longestWaitMs{0};
    std::size_t mostHeard = 0, mostSpeaking = 0, longestName = 0;
    const auto look = [&] {
        mostHeard = std::max(mostHeard, client->heardUsers().size());
        mostSpeaking = std::max(mostSpeaking, client->speakingUsers().size());
        for (const auto* names : {&client->heardUsers(), &client->speakingUsers()})
            for (const auto& name : *names) longestName = std::max(longestName, name.size());
        longestName = std::max(longestName, client->lastSpeaker().size());
    };
    QObject context;
    std::thread asker([&] {
        while (flooding) {
            const auto asked = std::chrono::steady_clock::now();
            postTo(&context, [&, asked] {
                const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
                longestWaitMs = std::max<long long>(longestWaitMs, waited.count());
                look();
            });
            std::this_thread::sleep_for(50ms);
        }
    });
    const auto floodBegan = std::chrono::steady_clock::now();
    std::thread feeder([&] {
        for (int i = 0; i < frames; ++i) {
            Message audio("audio");
            audio.user = nameOf(i);
            audio.groups = std::vector<std::string>{"Palco"};
            audio.audio = sound;
            peer->submit(audio, true, {});  // as fast as the connection takes them; a congested one goes
        }
        // The last voice, sent on the control path so that it arrives, and then a mark behind it.
        Message last("audio");
        last.user = "ultima-voz";
        last.groups = std::vector<std::string>{"Palco"};
        last.audio = sound;
        peer->send(last);
        Message mark("tally");
        mark.tally = "program";
        peer->send(mark);
    });

    const bool marked = settle([&] { return client->tally() == TallyState::program; });
    const bool lastHeard = settle([&] { return client->lastSpeaker() == "ultima-voz"; });
    const auto flood = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - floodBegan);
    feeder.join();
    flooding = false;
    asker.join();
    QCoreApplication::processEvents();
    look();
    ASSERT_TRUE(marked && lastHeard) << client->status();
    ASSERT_TRUE(client->connected()) << client->status();

    EXPECT_EQ(client->heardUsers().size(), VeltranoModel::mostHeardUsers) << "filled once";
    EXPECT_LE(mostHeard, VeltranoModel::mostHeardUsers);
    EXPECT_LE(mostSpeaking, VeltranoModel::mostHeardUsers);
    EXPECT_LE(longestName, longestSourceName) << "a name no account could have was kept";
    EXPECT_FALSE(client->heardUsers().contains("ultima-voz")) << "names beyond the bound are not added";
    // A main thread that stopped answering keeps a call waiting for most of the flood (four fifths
    // of it where the main thread was held until the last frame was sent); one that answers lets
    // none wait more than moments of it, however long a busy machine makes it (a fiftieth there).
    EXPECT_LT(longestWaitMs.load(), std::max<long long>(1000, flood.count() / 4))
        << "the main thread stopped answering during a flood of " << flood.count() << " ms";

    // A new session starts with an empty list again.
    client->leave("Desconectado.", false);
    EXPECT_TRUE(client->heardUsers().empty());
}

// The other messages of a flood wait for the main thread a few at a time, however slow it is with
// each (a heavy redraw, say): whatever else is queued there meanwhile comes after a few of them, not
// after the whole flood. Leaving lets a receive loop waiting for room go, so the next join can start.
TEST_F(ModelAudioFloodTest, AFloodOfMessagesWaitsForTheMainThreadAFewAtATime) {
    ScriptedCentral central;
    auto client = this->client(central.invitation());
    client->sessionTiming.silenceLimit = std::chrono::duration_cast<std::chrono::milliseconds>(10 * patience);  // as above
    auto peer = joined(*client, central);
    ASSERT_TRUE(peer && client->connected()) << client->status();
    std::atomic<int> handled{0};
    QObject::connect(client.get(), &VeltranoModel::tallyChanged, client.get(), [&] {
        ++handled;
        std::this_thread::sleep_for(2ms);
    });

    // A call queued to the main thread every 20 ms counts the messages handled before it.
    constexpr int messages = 1000;
    std::atomic<bool> flooding{true};
    int mostAhead = 0;
    QObject context;
    std::thread asker([&] {
        while (flooding) {
            const int before = handled;
            postTo(&context, [&, before] { mostAhead = std::max(mostAhead, handled - before); });
            std::this_thread::sleep_for(20ms);
        }
    });
    // The first `messages`, then more until the connection ends.
    std::atomic<int> sent{0};
    std::thread feeder([&] {
        try {
            for (;; ++sent) {
                Message tally("tally");
                tally.tally = sent % 2 == 0 ? "preview" : "program";
                peer->send(tally);
            }
        } catch (const std::exception&) {
        }
    });
    const bool all = settle([&] { return handled >= messages; });
    flooding = false;
    asker.join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(all) << handled << " of " << messages;
    EXPECT_TRUE(client->connected()) << client->status();
    EXPECT_GT(mostAhead, 0) << "the flood ran ahead of the main thread at some point";
    EXPECT_LE(mostAhead, static_cast<int>(VeltranoModel::mostMessagesWaiting) + 1);

    // With the loop at the ceiling, the operator leaves and joins again.
    ASSERT_TRUE(settle([&] { return sent - handled > static_cast<int>(VeltranoModel::mostMessagesWaiting); }));
    client->leave("Desconectado.", false);
    feeder.join();
    auto again = joined(*client, central);
    EXPECT_TRUE(again && client->connected()) << client->status();
}

}  // namespace
