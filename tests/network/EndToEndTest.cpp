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
#include "network/SessionHelpers.h"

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

std::unique_ptr<Client> join(RunningCentral& central, const std::string& user) {
    const auto& account = central.accountOf(user);
    Invitation invitation("127.0.0.1", central.port(), user, account.key, std::nullopt);
    return std::make_unique<Client>(startSession(invitation, true));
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

    const std::string keyMismatch = "A chave ou a senha não confere.";
    struct Case {
        const char* what;
        std::string user;
        std::string key;
        std::optional<VeltranoError> error;  // none: the handshake itself fails, before any login
        std::string text;
    };
    const Case cases[] = {
        {"wrong key", "diretor", running.accountOf("camera1").key, std::nullopt, keyMismatch},
        {"unknown user", "intruso", running.accountOf("camera1").key, std::nullopt, keyMismatch},
        {"disabled account", "folguista", running.accountOf("folguista").key, std::nullopt, keyMismatch},
        // The central renders the refusal as its case name; the participant reads what it means.
        {"already connected", "camera1", running.accountOf("camera1").key, VeltranoError::rejected,
         "Usuário já conectado em outra sessão."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Invitation invitation("127.0.0.1", running.port(), c.user, c.key, std::nullopt);
        // A refused handshake ends the connection before any message; only a login gets an answer.
        const auto [error, text] = failureOf([&] { startSession(invitation, true); });
        if (c.error) EXPECT_EQ(error, c.error) << text;
        else EXPECT_NE(error, VeltranoError::rejected) << text;
        EXPECT_EQ(text, c.text);
    }
    EXPECT_TRUE(receivedBeforePing(camera->wire()).empty());  // the first session is untouched
}
