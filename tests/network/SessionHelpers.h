#pragma once

// Test support: a client session as the application runs it (its codec, decoder and talk state),
// and the commands and audio the end-to-end tests send.

#include "network/central/CentralHarness.h"

#include <cmath>
#include <thread>

#include "client/Connection.h"
#include "core/AudioFrame.h"
#include "core/OpusCodec.h"
#include "core/TalkControl.h"
#include "protocol/AudioPackets.h"

namespace veltrano::testing {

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

// The acknowledged answer to one command; anything else fails the test.
inline Message acknowledged(Client& client, Message command) {
    client.wire().send(command);
    auto answer = next(client.wire());
    EXPECT_TRUE(answer.message) << command.type << ": " << rendered(answer.failure);
    EXPECT_EQ(answer.message.value_or(Message()).type, "ack") << command.type;
    EXPECT_EQ(answer.message.value_or(Message()).requestID, command.requestID);
    return answer.message.value_or(Message());
}

inline Message listenTo(std::vector<std::string> channels) {
    Message message("listen");
    message.groups = std::move(channels);
    message.requestID = 1;
    return message;
}

inline Message talkTo(Client& client, std::vector<std::string> channels, bool priority = false) {
    Message message("talk");
    message.groups = std::move(channels);
    if (priority) message.priority = true;
    message.requestID = client.talk.request(true);
    return message;
}

// A voice-like test signal: a gliding tone whose level breathes.
inline Bytes voiceFrame(int index) {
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
inline void speak(Client& talker, const std::vector<Bytes>& frames) {
    for (const auto& frame : frames) {
        talker.wire().submit(talker.outgoing.message(frame), true, [](std::exception_ptr error) {
            ADD_FAILURE() << "media frame refused: " << rendered(error);
        });
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace veltrano::testing
