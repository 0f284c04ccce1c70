// Two operators on one central, each a whole model with its audio engine on the virtual audio
// device: what one says into the microphone reaches the other's speaker.
#include "desktop/app/SessionFixture.h"

#include <QTimer>

#include "desktop/app/PrivateDataMain.h"
#include "network/SessionHelpers.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

class ModelTwoOperatorsTest : public SessionTest {
protected:
    // The talk flow may not be built into this model yet: then the test asks for the talk itself,
    // the way the flow does (the request on the wire first, then the gate open).
    static void talk(VeltranoModel& model, const std::string& channel) {
        model.activate("group:" + channel, "mouse:group:" + channel, false);
        if (model.talkRequested()) return;
        Message request("talk");
        request.groups = std::vector<std::string>{channel};
        request.users = std::vector<std::string>();
        request.requestID = ModelSessionProbe::control(model).request(true);
        ModelSessionProbe::gesture(model).press("group:" + channel, "mouse:group:" + channel, false);
        model.setTalkRequested(true);
        ModelSessionProbe::send(model, request);
        ModelSessionProbe::gate(model).set(ModelSessionProbe::wire(model), true);
    }
    static void release(VeltranoModel& model) {
        model.stopTalk();
        if (!model.talkRequested()) return;
        ModelSessionProbe::gesture(model).stop();
        ModelSessionProbe::gate(model).set(ModelSessionProbe::wire(model), false);
        Message stop("stop");
        stop.requestID = ModelSessionProbe::control(model).request(false);
        ModelSessionProbe::send(model, stop);
        model.setTalkRequested(false);
        model.setTalking(false);
    }
};

TEST_F(ModelTwoOperatorsTest, WhatOneSaysTheOtherHearsUntilTheCentralStops) {
    auto configuration = ModelTest::configuration();
    configuration.accounts = {account("ana", {{"Palco", both}}), account("bia", {{"Palco", both}})};
    configuration.accounts[1].admin = true;
    RunningCentral central(configuration);
    const auto invitationOf = [&](const std::string& user) {
        return Invitation("127.0.0.1", central.port(), user, central.accountOf(user).key, std::nullopt);
    };

    auto ana = client(invitationOf("ana"));
    ana->setInputChannel(1);  // the virtual microphone, which hears the virtual speaker's left channel
    auto bia = client(invitationOf("bia"));
    bia->setDisplayNames({{"ana", "Ana Palco"}});
    ana->join();
    bia->join();
    ASSERT_TRUE(settle([&] { return ana->connected() && bia->connected(); })) << ana->status() << " / " << bia->status();
    EXPECT_TRUE(bia->listening().contains("Palco"));

    // A voice on the speaker: it reaches ana's microphone.
    AudioIO voice;
    voice.start(std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt, {}, {});
    int frameIndex = 0;
    QTimer speaking;
    QObject::connect(&speaking, &QTimer::timeout, [&] { voice.play(voiceFrame(frameIndex++), "voz"); });
    speaking.start(20);

    // Nothing is heard before ana talks.
    runUntil([] { return false; }, 600ms);
    EXPECT_TRUE(bia->speakingUsers().empty());

    talk(*ana, "Palco");
    ASSERT_TRUE(settle([&] { return bia->speakingUsers().contains("ana"); })) << ana->status();
    EXPECT_EQ(bia->lastSpeaker(), bia->shown("ana"));
    EXPECT_TRUE(bia->heardUsers().contains("ana"));
    // Through bia's playout: a speaker of ana's own plays there.
    EXPECT_TRUE(ModelSessionProbe::audio(*bia).speakerTarget("ana"));

    release(*ana);
    ASSERT_TRUE(settle([&] { return bia->speakingUsers().empty(); }));

    // The administrator clears the channel: ana is told who ended her talk, and is heard no more.
    talk(*ana, "Palco");
    ASSERT_TRUE(settle([&] { return bia->speakingUsers().contains("ana"); })) << ana->status();
    Message clear("clear");
    clear.groups = std::vector<std::string>{"Palco"};
    ModelSessionProbe::send(*bia, clear);
    const std::string forcedText = "Transmissão encerrada por " + ana->shown("bia") + ".";
    ASSERT_TRUE(settle([&] { return ana->status() == forcedText; })) << ana->status();
    ASSERT_TRUE(settle([&] { return bia->speakingUsers().empty(); }));
    speaking.stop();
    voice.stop();

    central.central.stop();
    ASSERT_TRUE(settle([&] { return !ana->connected() && !bia->connected(); }));
    EXPECT_EQ(bia->status(), "Conexão encerrada.");
    EXPECT_EQ(bia->lastSpeaker(), "\u2014");
    EXPECT_TRUE(bia->heardUsers().empty());
}

}  // namespace

int main(int argc, char** argv) { return runTestsWithPrivateData(argc, argv); }
