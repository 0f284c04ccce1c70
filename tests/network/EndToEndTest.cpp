// The main road without audio devices: a central and three clients joining the way the application
// does, one of them talking into a channel in 20 ms frames that travel OutgoingAudio -> Wire ->
// central -> IncomingAudio, then a priority call and a clear.

#include "network/central/CentralHarness.h"

#include <cmath>
#include <thread>

#include "core/AudioFrame.h"
#include "core/OpusCodec.h"
#include "core/TalkControl.h"
#include "protocol/AudioPackets.h"
#include "client/Connection.h"
#include "protocol/ParticipantProfile.h"
#include "network/SignalMatch.h"
#include "network/FailureOf.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

// The director (an administrator) talks; the floor manager listens to "Palco"; the camera operator
// may listen there too but has chosen "Câmeras" only.
CentralConfiguration studio() {
    CentralConfiguration configuration;
    configuration.name = "Estúdio 2";
    configuration.groupNames = std::vector<std::string>{"Palco", "Câmeras"};
    auto director = account("diretor", {{"Palco", both}, {"Câmeras", both}});
    director.admin = true;
    auto floor = account("contrarregra", {{"Palco", both}});
    auto camera = account("camera1", {{"Palco", both}, {"Câmeras", both}});
    configuration.accounts = {director, floor, camera};
    return configuration;
}

struct Client {
    SessionStart session;
    OutgoingAudio outgoing;
    IncomingAudio incoming;
    TalkControl talk;

    explicit Client(SessionStart start)
        : session(std::move(start)),
          outgoing(negotiatedCodec(session.welcome, opusCoding()), opusCoding()),
          incoming(opusCoding()) {}

    Wire& wire() { return *session.wire; }
};

std::unique_ptr<Client> join(RunningCentral& central, const std::string& user) {
    const auto& account = central.accountOf(user);
    Invitation invitation("127.0.0.1", central.port(), user, account.key, std::nullopt);
    return std::make_unique<Client>(startSession(invitation, true));
}

// The acknowledged answer to one command; anything else fails the test.
Message acknowledged(Client& client, Message command) {
    client.wire().send(command);
    auto answer = next(client.wire());
    EXPECT_TRUE(answer.message) << command.type << ": " << rendered(answer.failure);
    EXPECT_EQ(answer.message.value_or(Message()).type, "ack") << command.type;
    EXPECT_EQ(answer.message.value_or(Message()).requestID, command.requestID);
    return answer.message.value_or(Message());
}

Message listenTo(std::vector<std::string> channels) {
    Message message("listen");
    message.groups = std::move(channels);
    message.requestID = 1;
    return message;
}

Message talkTo(Client& client, std::vector<std::string> channels, bool priority = false) {
    Message message("talk");
    message.groups = std::move(channels);
    if (priority) message.priority = true;
    message.requestID = client.talk.request(true);
    return message;
}

// A voice-like test signal: a gliding tone whose level breathes.
Bytes voiceFrame(int index) {
    std::vector<std::int16_t> samples(AudioFrame::samples);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = (index * 960.0 + static_cast<double>(i)) / 48000.0;
        const double hertz = 300.0 + 200.0 * t;
        samples[i] = static_cast<std::int16_t>(7000.0 * (0.7 + 0.3 * std::sin(2 * M_PI * 4 * t)) *
                                               std::sin(2 * M_PI * hertz * t));
    }
    return AudioFrame::dataOf(samples);
}

// Sends frames at the capture's pace, on the media path, as the transmission gate does.
void speak(Client& talker, const std::vector<Bytes>& frames) {
    for (const auto& frame : frames) {
        talker.wire().submit(talker.outgoing.message(frame), true, [](std::exception_ptr error) {
            ADD_FAILURE() << "media frame refused: " << rendered(error);
        });
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace

TEST(EndToEndTest, TalkReachesOnlyTheListenersOfTheChannelAndSoundsTheSame) {
    ASSERT_TRUE(OpusFormat::available());
    RunningCentral running(studio());
    auto director = join(running, "diretor");
    auto floor = join(running, "contrarregra");
    auto camera = join(running, "camera1");
    EXPECT_EQ(director->outgoing.codec(), MediaCodec::opus48);

    acknowledged(*floor, listenTo({"Palco"}));
    acknowledged(*camera, listenTo({"Câmeras"}));
    auto talk = talkTo(*director, {"Palco"});
    auto ack = acknowledged(*director, talk);
    EXPECT_TRUE(director->talk.acknowledge(*ack.requestID, true));

    std::vector<Bytes> sent;
    for (int i = 0; i < 50; ++i) sent.push_back(voiceFrame(i));
    std::thread talker([&] { speak(*director, sent); });

    std::vector<Bytes> heard;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        auto got = next(floor->wire());
        ASSERT_TRUE(got.message) << "frame " << i << ": " << rendered(got.failure);
        ASSERT_EQ(got.message->type, "audio");
        EXPECT_EQ(got.message->user, "diretor");
        EXPECT_EQ(got.message->groups, std::vector<std::string>{"Palco"});
        EXPECT_EQ(got.message->directAudio, false);
        EXPECT_FALSE(got.message->priority);
        EXPECT_TRUE(got.message->opus.has_value()) << "an Opus listener gets Opus";
        auto frame = floor->incoming.pcm(*got.message);
        ASSERT_TRUE(frame.has_value());
        heard.push_back(*frame);
    }
    talker.join();
    EXPECT_GT(bestCorrelation(sent, heard), 0.9);

    EXPECT_TRUE(receivedBeforePing(camera->wire()).empty());
}

TEST(EndToEndTest, PriorityCallReachesEveryoneWithTheRightAndAClearCutsTheOtherTalker) {
    RunningCentral running(studio());
    auto director = join(running, "diretor");
    auto floor = join(running, "contrarregra");
    auto camera = join(running, "camera1");
    acknowledged(*floor, listenTo({}));  // hears nothing by choice...
    acknowledged(*camera, listenTo({"Câmeras"}));

    // ...but a priority call reaches everyone with the listen right, marked as priority.
    acknowledged(*director, talkTo(*director, {"Palco"}, true));
    EXPECT_TRUE(running.log.waitFor("Chamada prioritária de diretor: Palco"));
    speak(*director, {voiceFrame(0)});
    for (Client* listener : {floor.get(), camera.get()}) {
        auto got = next(listener->wire());
        ASSERT_TRUE(got.message) << rendered(got.failure);
        EXPECT_EQ(got.message->type, "audio");
        EXPECT_EQ(got.message->user, "diretor");
        EXPECT_EQ(got.message->groups, std::vector<std::string>{"Palco"});
        EXPECT_EQ(got.message->priority, true);
        EXPECT_TRUE(listener->incoming.pcm(*got.message).has_value());
    }
    acknowledged(*director, Message("stop"));

    // The camera operator talks into the stage channel; the director clears it.
    acknowledged(*floor, listenTo({"Palco"}));
    acknowledged(*camera, talkTo(*camera, {"Palco"}));
    Message clear("clear");
    clear.groups = std::vector<std::string>{"Palco"};
    clear.requestID = 7;
    acknowledged(*director, clear);
    auto forced = next(camera->wire());
    ASSERT_TRUE(forced.message) << rendered(forced.failure);
    EXPECT_EQ(forced.message->type, "forcedStop");
    EXPECT_EQ(forced.message->user, "diretor");
    EXPECT_EQ(forced.message->groups, std::vector<std::string>{"Palco"});
    EXPECT_TRUE(running.log.waitFor("diretor limpou Palco: 1 transmissão(ões) encerrada(s)."));

    // Cut off: the camera's frames no longer reach the stage.
    speak(*camera, {voiceFrame(1), voiceFrame(2)});
    EXPECT_TRUE(receivedBeforePing(camera->wire()).empty());  // the camera's frames are handled by now
    EXPECT_TRUE(receivedBeforePing(floor->wire()).empty());
}

TEST(EndToEndTest, JoiningTheCentralGivesTheProfileOrTheRefusal) {
    CentralConfiguration configuration = studio();
    auto off = account("folguista", {{"Palco", both}});
    off.enabled = false;
    configuration.accounts.push_back(off);
    RunningCentral running(configuration);

    auto camera = join(running, "camera1");
    const ParticipantProfile profile(camera->session.welcome, "camera1", "Veltrano");
    EXPECT_EQ(profile.serverName, "Estúdio 2");
    EXPECT_EQ(profile.permissions, (std::map<std::string, Membership>{{"Palco", both}, {"Câmeras", both}}));
    EXPECT_EQ(camera->session.protocolVersion, 7);

    struct Case {
        const char* what;
        std::string user;
        std::string key;
        std::optional<VeltranoError> error;  // none: the handshake itself fails, before any login
        std::string text;
    };
    const Case cases[] = {
        {"wrong key", "diretor", running.accountOf("camera1").key, std::nullopt, ""},
        {"unknown user", "intruso", running.accountOf("camera1").key, std::nullopt, ""},
        {"disabled account", "folguista", running.accountOf("folguista").key, std::nullopt, ""},
        {"already connected", "camera1", running.accountOf("camera1").key, VeltranoError::rejected, "alreadyConnected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Invitation invitation("127.0.0.1", running.port(), c.user, c.key, std::nullopt);
        // A refused handshake ends the connection before any message; only a login gets an answer.
        const auto [error, text] = failureOf([&] { startSession(invitation, true); });
        if (c.error) {
            EXPECT_EQ(error, c.error) << text;
            EXPECT_EQ(text, c.text);
        } else {
            EXPECT_NE(error, VeltranoError::rejected) << text;
        }
    }
    EXPECT_TRUE(receivedBeforePing(camera->wire()).empty());  // the first session is untouched
}
