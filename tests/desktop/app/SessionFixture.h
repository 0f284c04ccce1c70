#pragma once

// Test support for the client session in the model: the model's private session state, a scripted
// central that answers as a test says, and a welcome to answer with.

#include "desktop/app/ModelFixture.h"

#include <QCoreApplication>

#include <future>

#include "client/PasswordLogin.h"
#include "protocol/LoginInfo.h"

namespace veltrano {

struct ModelSessionProbe {
    static QUuid session(const VeltranoModel& model) { return model.session_.current(); }
    static TalkControl& control(VeltranoModel& model) { return model.control_; }
    static PTTGesture& gesture(VeltranoModel& model) { return model.gesture_; }
    static TransmissionGate& gate(VeltranoModel& model) { return model.gate_; }
    static std::shared_ptr<Wire> wire(const VeltranoModel& model) { return model.wire_; }
    static std::optional<std::string> levelsKey(const VeltranoModel& model) { return model.levelsKey(); }
    static void loadLevels(VeltranoModel& model) { model.loadLevels(); }
    static void send(VeltranoModel& model, const Message& message) { model.send(message); }
    static AudioLevelProcessor& processor(VeltranoModel& model) { return model.levelProcessor_; }
    static std::shared_ptr<AudioIO> audio(VeltranoModel& model) { return model.audio_; }
    // The reconnect policy's own attempt, which never writes the keychain.
    static void retry(VeltranoModel& model) { model.startJoin(true); }
    static bool audioHung(const VeltranoModel& model) { return model.hungAudio_->any(); }
};

}  // namespace veltrano

namespace veltrano::testing {

using namespace std::chrono_literals;

inline const std::string scriptedKey = keyText(7);

// A central played by the test: every connection is a Wire the test reads and writes by hand.
// It knows "ana" by key and by password login.
struct ScriptedCentral {
    LoopbackCentral listener{keys({{"ana", scriptedKey}, {std::string(PasswordLogin::identityPrefix) + "ana", scriptedKey}})};

    Invitation invitation(bool passwordLogin = false) const {
        Invitation made("127.0.0.1", listener.port(), "ana", scriptedKey, std::nullopt);
        if (passwordLogin) made.passwordLogin = true;
        return made;
    }

    // The next connection once it has sent its login; null when none came.
    std::shared_ptr<Wire> loggingIn() {
        std::shared_ptr<Wire> peer;
        if (!runUntil([&] { return (peer = listener.next(10ms)) != nullptr; }, patience)) return nullptr;
        const auto login = next(*peer, patience);
        if (!login.message || login.message->type != "login") return nullptr;
        return peer;
    }
};

// Lets a stand-in device go when it leaves scope, before the model that waits for it at its end.
struct Letting {
    std::promise<void>& release;
    bool done = false;
    void now() {
        if (!done) release.set_value();
        done = true;
    }
    ~Letting() { now(); }
};

// A welcome of a central with one channel "Palco" (listen and talk) and "Plateia" (listen only).
inline Message welcome(std::optional<std::int64_t> version = 7) {
    Message made("welcome");
    made.protocolVersion = version;
    made.serverName = "Roteiro";
    made.permissions = std::map<std::string, Membership>{{"Palco", both}, {"Plateia", listenOnly}};
    made.users = std::vector<std::string>{"bia"};
    made.online = std::vector<std::string>{"ana", "bia"};
    return made;
}

// The next message the model sent of `type`, skipping others; nothing when none came in time.
inline std::optional<Message> nextOfType(Wire& peer, const std::string& type, std::chrono::milliseconds limit = patience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto got = next(peer, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        if (!got.message) return std::nullopt;
        if (got.message->type == type) return got.message;
    }
    return std::nullopt;
}

class SessionTest : public ModelTest {
protected:
    std::unique_ptr<VeltranoModel> client(const Invitation& invitation) {
        auto made = model(AppRole::client);
        made->setInvitation(invitation);
        made->setHost(invitation.host);
        made->setConnectionPort(std::to_string(invitation.port));
        // No capture: the session tests need the output only; the microphone tests ask for it.
        made->setInputChannel(0);
        return made;
    }

    // Joins the scripted central and answers with `answer`; the central's end of the session.
    std::shared_ptr<Wire> joined(VeltranoModel& model, ScriptedCentral& central, const Message& answer = welcome()) {
        model.join();
        auto peer = central.loggingIn();
        if (!peer) return nullptr;
        peer->send(answer);
        if (!settle([&] { return model.connected() || !model.joining(); })) return nullptr;
        return peer;
    }
};

}  // namespace veltrano::testing
