// A logged-in session at the central: the rate window, the commands, the welcome profile and the
// audio each listener receives.

#include "network/central/CentralHarness.h"

#include <atomic>
#include <cmath>
#include <thread>

#include "core/AudioFrame.h"
#include "core/AudioLevels.h"
#include "core/OpusCodec.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

// alice is an administrator; bob listens to B but may not talk there; erin has a tally input.
CentralConfiguration sessionConfiguration() {
    // The order of the accounts matters to the tests: an administrator's welcome lists the users
    // it may call in the order they are added here.
    CentralConfiguration configuration;
    configuration.name = "Estúdio";
    configuration.groupNames = std::vector<std::string>{"A", "B", "C"};
    configuration.abbreviations = std::map<std::string, std::string>{{"A", "AA"}, {"C", "CC"}};
    // bob has no right in C, so his copy of this set must keep the second place blank instead of
    // moving A forward.
    configuration.channelSets = std::vector<ChannelSet>{{"Pág", {"B", "C", "A"}}};
    auto alice = account("alice", {{"A", both}});
    alice.admin = true;
    alice.displayName = "Alice Lima";
    alice.receiveDirect = false;
    // C is listed with both rights false, which must count as no membership: bob's welcome shows C
    // neither in his permissions nor among the abbreviations.
    auto bob = account("bob", {{"A", both}, {"B", listenOnly}, {"C", {false, false}}});
    // The spaces are deliberate. The welcome must return the name trimmed, as "bob".
    bob.displayName = " bob ";
    // Of these three targets only erin may show up in bob's welcome, so the list covers a refusal
    // by the target, a disabled account and a usable one.
    bob.directTargets = {"alice", "carol", "erin"};
    auto carol = account("carol", {{"A", both}});
    carol.enabled = false;
    auto erin = account("erin", {{"A", listenOnly}});
    erin.tallyInput = 3;
    configuration.accounts = {alice, bob, carol, erin};
    // Listeners for the audio test, which logs each of them in with its own codecs or protocol
    // version. They also lengthen the list of users an administrator receives.
    for (const char* id : {"l48", "l24", "l4", "l3"}) configuration.accounts.push_back(account(id, {{"A", listenOnly}}));
    return configuration;
}

// The central repeats the request ID in its answer, which is how the tests tie an answer to the
// command that caused it.
Message command(const std::string& type, std::uint64_t requestID) {
    Message message(type);
    message.requestID = requestID;
    return message;
}

// Takes whatever message comes next on the wire as the answer, so everything the central sent
// earlier must have been read already. A failed read is recorded without stopping the test, and
// the placeholder type "(none)" then makes the caller's comparison fail instead of an empty
// optional being opened.
Message answerTo(Wire& wire, const Message& message) {
    wire.send(message);
    auto answer = next(wire);
    EXPECT_TRUE(answer.message) << message.type << ": " << rendered(answer.failure);
    return answer.message.value_or(Message("(none)"));
}

// Fills exactly one frame, starting at phase zero, at 48000 samples a second. The peak of 8000 is
// about a quarter of the 16-bit range, which leaves room for level changes. At 440 Hz one period
// takes about 109 samples.
Bytes tone(double hertz) {
    std::vector<std::int16_t> samples(AudioFrame::samples);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * hertz * static_cast<double>(i) / 48000));
    return AudioFrame::dataOf(samples);
}

}  // namespace

TEST(CentralSessionTest, WelcomeDescribesWhatTheUserMayDo) {
    RunningCentral running(sessionConfiguration());
    auto alice = logIn(running, "alice");
    const auto& key = running.accountOf("bob").key;
    // bob connects and logs in by hand because the test has to read the welcome itself. After
    // logIn the welcome has already been taken off the wire.
    auto bob = connectAs(running.port(), "bob", key);
    bob->send(loginMessage("bob", key));
    auto welcome = next(*bob).message.value_or(Message());

    // The expected welcome is built field by field and compared as one message, so a field that is
    // wrongly present shows up as well as one that is wrong or absent.
    Message expected("welcome");
    expected.user = "bob";
    expected.permissions = std::map<std::string, Membership>{{"A", both}, {"B", listenOnly}};
    expected.protocolVersion = 7;
    // The codecs are named only where Opus can be used. Elsewhere the field must stay absent, not
    // become an empty list.
    if (OpusFormat::available()) expected.codecs = std::vector<std::string>{"opus48", "opus24"};
    expected.serverName = "Estúdio";
    expected.online = std::vector<std::string>{"alice", "bob"};
    expected.users = std::vector<std::string>{"erin"};  // alice takes no direct calls, carol is disabled
    expected.displayName = "bob";
    expected.admin = false;
    expected.lockChannels = false;
    expected.lockSettings = false;
    // The configuration abbreviates A and C, but bob is told only about the channel he belongs to.
    expected.abbreviations = std::map<std::string, std::string>{{"A", "AA"}};
    // A set arrives with six places. B, C, A becomes B, blank, A because C is hidden from bob, and
    // three more blanks fill the rest.
    expected.channelSets = std::vector<ChannelSet>{{"Pág", {"B", "", "A", "", "", ""}}};
    expected.displayNames = std::map<std::string, std::string>{{"alice", "Alice Lima"}};
    EXPECT_EQ(welcome, expected);

    auto erinWire = logIn(running, "erin");
    alice->send(Message("ping"));
    (void)next(*alice);
    const auto& erinKey = running.accountOf("erin").key;
    erinWire->close();
    // The log line proves that the first session is over, so the second login cannot meet one that
    // is still open for the same user.
    ASSERT_TRUE(running.log.waitFor("erin desconectado."));
    auto erin = connectAs(running.port(), "erin", erinKey);
    erin->send(loginMessage("erin", erinKey));
    auto erinWelcome = next(*erin).message.value_or(Message());
    // No tally update has been made, so input 3 reads "off" rather than being absent. erin is not
    // marked as a presenter, hence false. bob has no input, and his welcome must leave the tally
    // field out.
    EXPECT_EQ(erinWelcome.tally, "off");
    EXPECT_EQ(erinWelcome.talent, false);
    EXPECT_FALSE(welcome.tally);

    // An administrator may call every other enabled account, whatever it accepts.
    auto second = connectAs(running.port(), "alice", running.accountOf("alice").key);
    // The second connection was opened while alice was still logged in, which is allowed because
    // no login had been sent on it. Her first session must end before the login below goes out.
    alice->close();
    ASSERT_TRUE(running.log.waitFor("alice desconectado."));
    second->send(loginMessage("alice", running.accountOf("alice").key));
    auto adminWelcome = next(*second).message.value_or(Message());
    // alice herself and the disabled carol are missing. The others appear although alice's account
    // names no direct targets.
    EXPECT_EQ(adminWelcome.users, (std::vector<std::string>{"bob", "erin", "l48", "l24", "l4", "l3"}));
    EXPECT_EQ(adminWelcome.admin, true);
    EXPECT_EQ(adminWelcome.displayName, "Alice Lima");
}

// A large directory still fits one frame: display names go first, then abbreviations and pages.
TEST(CentralSessionTest, LargeProfilesAreTrimmed) {
    // The two flags say which optional parts must survive the trimming. The numbers of accounts
    // and channels decide how much there is to trim.
    struct Case {
        const char* name;
        int accounts;
        int channels;
        bool displayNames, abbreviations;
    };
    // In the first case 256 names of more than 60 characters are too much, and dropping them is
    // enough. In the second the weight lies in 128 long channel names, so the abbreviations and
    // the channel sets have to go too.
    for (const Case& c : {Case{"many display names", 256, 2, false, true}, Case{"many channels", 2, 128, false, false}}) {
        SCOPED_TRACE(c.name);
        CentralConfiguration configuration;
        std::map<std::string, Membership> rights;
        std::map<std::string, std::string> abbreviations;
        for (int i = 0; i < c.channels; ++i) {
            // Each name is 60 characters long: ten for "canal 1000" and fifty of padding. The
            // number keeps the names distinct, as they are used as map keys.
            std::string channel = "canal " + std::to_string(1000 + i) + std::string(50, 'x');
            rights[channel] = both;
            abbreviations[channel] = "C" + std::to_string(i);
        }
        configuration.abbreviations = abbreviations;
        for (int i = 0; i < c.accounts; ++i) {
            auto made = account("user" + std::to_string(1000 + i), rights);
            // The index at the end keeps the display names distinct, so they cannot be told apart
            // from their first 60 characters alone.
            made.displayName = std::string(60, 'n') + std::to_string(i);
            configuration.accounts.push_back(made);
        }
        RunningCentral running(configuration);
        const auto& key = running.accountOf("user1000").key;
        auto wire = connectAs(running.port(), "user1000", key);
        wire->send(loginMessage("user1000", key));
        auto welcome = next(*wire).message.value_or(Message());
        EXPECT_EQ(welcome.type, "welcome");
        EXPECT_EQ(welcome.displayNames.has_value(), c.displayNames);
        EXPECT_EQ(welcome.abbreviations.has_value(), c.abbreviations);
        // The test configures no channel sets, yet a welcome with room for them carries the field.
        // It disappears together with the abbreviations, so one flag serves both.
        EXPECT_EQ(welcome.channelSets.has_value(), c.abbreviations);
        // Permissions must never be trimmed, since the client would lose channels it may use: all
        // 2 or all 128 have to arrive.
        EXPECT_EQ(welcome.permissions.value_or(std::map<std::string, Membership>{}).size(), static_cast<std::size_t>(c.channels));
    }
}

TEST(CentralSessionTest, TwoHundredMessagesPerWindowAndTheNextEndsTheSession) {
    // The central's clock stands still while the test says so: a busy machine may take longer than
    // a window to send and handle the messages. (Declared before the central, which reads it.)
    std::atomic<std::int64_t> elapsedMilliseconds{0};
    // The test's clock is this fixed instant plus the elapsed milliseconds, so it moves only when
    // the test stores a new value.
    const auto origin = std::chrono::steady_clock::now();
    RunningCentral running(sessionConfiguration());
    // The clock is replaced before bob logs in, so his session never measures a window by the real
    // time.
    running.central.useClock([&] { return origin + std::chrono::milliseconds(elapsedMilliseconds.load()); });
    auto bob = logIn(running, "bob");
    // A window that has passed opens a new one: 150 messages in the first, then 200 in the next.
    for (std::uint64_t i = 1; i <= 150; ++i) bob->submit(command("ping", i), false, {});
    // All 150 answers are read before the clock moves. An answer proves that its message was
    // already counted in the first window; one still on its way would be counted in the second and
    // upset the exact limit.
    for (std::uint64_t i = 1; i <= 150; ++i) {
        auto answer = next(*bob);
        ASSERT_TRUE(answer.message) << i;
        ASSERT_EQ(answer.message->requestID, i);
    }
    // The clock advances by exactly one window, so this also checks that a window ends when its
    // age equals the limit, not only when it exceeds it.
    elapsedMilliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(Central::rateWindow).count();
    // Had the count not restarted, the 150 earlier messages would leave room for only 50 of these
    // and the session would end at the 51st. Here 200 must be acknowledged and the 201st must not.
    for (std::uint64_t i = 1; i <= 201; ++i) bob->submit(command("stop", i), false, {});
    for (std::uint64_t i = 1; i <= 200; ++i) {
        auto ack = next(*bob);
        ASSERT_TRUE(ack.message) << i;
        ASSERT_EQ(ack.message->type, "ack");
        ASSERT_EQ(ack.message->requestID, i);
    }
    // The central explains itself before it hangs up: the error is the last message, and the read
    // after it has to fail.
    auto closing = next(*bob);
    ASSERT_TRUE(closing.message);
    EXPECT_EQ(closing.message->type, "error");
    EXPECT_EQ(closing.message->error, "rejected(\"Limite de mensagens excedido.\")");
    EXPECT_TRUE(next(*bob).failure);
    EXPECT_TRUE(running.log.waitFor("Sessão encerrada (bob): Limite de mensagens excedido."));
    EXPECT_TRUE(running.log.waitFor("bob desconectado."));
}

// The operator of the central reads why a session ended in Portuguese, never the protocol's case name.
TEST(CentralSessionTest, AClientThatClosesEndsItsSessionWithAPortugueseReason) {
    RunningCentral running(sessionConfiguration());
    auto bob = logIn(running, "bob");
    bob->close();
    EXPECT_TRUE(running.log.waitFor("Sessão encerrada (bob): Conexão encerrada."));
    EXPECT_TRUE(running.log.waitFor("bob desconectado."));
}

TEST(CentralSessionTest, WindowsRestartAfterOneSecond) {
    RunningCentral running(sessionConfiguration());
    auto bob = logIn(running, "bob");
    for (int round = 0; round < 2; ++round) {
        // This test uses the real clock. The pause is a little longer than the window, so each
        // round starts after the previous one has expired. Two rounds make 300 messages, which
        // would pass the limit of 200 if the count never restarted, while 150 stay below it
        // however they fall.
        std::this_thread::sleep_for(1100ms);
        for (std::uint64_t i = 1; i <= 150; ++i) bob->submit(command("stop", i), false, {});
        for (std::uint64_t i = 1; i <= 150; ++i) ASSERT_EQ(next(*bob).message.value_or(Message()).type, "ack");
    }
}

// The table runs in order on a single session, so each refusal is followed by a command that must
// still be answered. This shows that a refused command, unlike a message the session cannot
// handle, leaves the connection open.
TEST(CentralSessionTest, CommandsAnswerAckOrCommandErrorAndTheSessionGoesOn) {
    RunningCentral running(sessionConfiguration());
    auto bob = logIn(running, "bob");
    auto alice = logIn(running, "alice");

    // Takes the message by value, changes that copy and returns it, so each row of the table can
    // state its own fields in one expression.
    auto with = [](Message message, std::function<void(Message&)> change) {
        change(message);
        return message;
    };
    struct Case {
        const char* name;
        Message sent;
        std::string answer;  // "ack", or the refusal's case name
    };
    std::map<std::string, double> many;
    // A gain of -20 is accepted while -20.5 and 12.01 are refused. A gain also needs the right to
    // talk on the channel, which is why even 0 is refused on B. Sending no gains clears them, and
    // naming no program is accepted, while a program that is not configured is refused.
    const std::vector<Case> cases = {
        {"talk where bob may not", with(command("talk", 1), [](Message& m) { m.groups = std::vector<std::string>{"B"}; }), "unauthorized"},
        {"talk to nobody", command("talk", 2), "emptyDestinations"},
        {"talk", with(command("talk", 3), [](Message& m) { m.groups = std::vector<std::string>{"A"}; }), "ack"},
        {"listen", with(command("listen", 4), [](Message& m) { m.groups = std::vector<std::string>{"A", "B"}; }), "ack"},
        {"levels on a talk channel", with(command("levels", 5), [](Message& m) { m.channelGains = std::map<std::string, double>{{"A", -20}}; }), "ack"},
        {"levels below the range", with(command("levels", 6), [](Message& m) { m.channelGains = std::map<std::string, double>{{"A", -20.5}}; }), "unauthorized"},
        {"levels above the range", with(command("levels", 7), [](Message& m) { m.channelGains = std::map<std::string, double>{{"A", 12.01}}; }), "unauthorized"},
        {"levels on a listen-only channel", with(command("levels", 8), [](Message& m) { m.channelGains = std::map<std::string, double>{{"B", 0}}; }), "unauthorized"},
        {"levels cleared", command("levels", 9), "ack"},
        {"program without a name", command("program", 10), "ack"},
        {"program that does not exist", with(command("program", 11), [](Message& m) { m.program = "PGM"; }), "unauthorized"},
        {"clear without priority", with(command("clear", 12), [](Message& m) { m.groups = std::vector<std::string>{"A"}; }), "unauthorized"},
        {"stop", command("stop", 13), "ack"},
        {"stop without request", Message("stop"), "ack"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = answerTo(*bob, c.sent);
        // The last row has no request ID, and then the answer must have none either.
        EXPECT_EQ(answer.requestID, c.sent.requestID);
        if (c.answer == "ack") {
            EXPECT_EQ(answer.type, "ack");
            // An acknowledgement carries the name of the command in its user field, for example
            // "talk".
            EXPECT_EQ(answer.user, c.sent.type);
            // The list of who is online belongs to the answer to a ping, as checked at the end of
            // this test.
            EXPECT_FALSE(answer.online);
        } else {
            EXPECT_EQ(answer.type, "commandError");
            EXPECT_EQ(answer.error, c.answer);
            // The operator of the central reads what the case name means.
            const std::string meaning =
                c.answer == "unauthorized" ? "Sem permissão para esta ação." : "Nenhum destino para a fala.";
            EXPECT_TRUE(running.log.waitFor("Comando recusado para bob: " + meaning));
        }
    }

    // A priority call and a clear by the administrator.
    answerTo(*bob, with(command("talk", 20), [](Message& m) { m.groups = std::vector<std::string>{"A"}; }));
    // alice has rights on A only, yet may call B as an administrator. The log must keep the order
    // in which she named the channels, B before A.
    auto priority = answerTo(*alice, with(command("talk", 21), [](Message& m) {
        m.groups = std::vector<std::string>{"B", "A"};
        m.priority = true;
    }));
    EXPECT_EQ(priority.type, "ack");
    EXPECT_TRUE(running.log.waitFor("Chamada prioritária de alice: B, A"));
    EXPECT_EQ(answerTo(*alice, with(command("clear", 22), [](Message& m) { m.groups = std::vector<std::string>{"A"}; })).type, "ack");
    // bob did not ask for this message; the clear pushes it to him. It has to be read before his
    // next command, because answerTo would otherwise take it for the answer. One transmission is
    // counted as ended although alice is talking on A too, so her own call is not included.
    auto forced = next(*bob).message.value_or(Message());
    EXPECT_EQ(forced.type, "forcedStop");
    EXPECT_EQ(forced.user, "alice");
    EXPECT_EQ(forced.groups, std::vector<std::string>{"A"});
    EXPECT_TRUE(running.log.waitFor("alice limpou A: 1 transmissão(ões) encerrada(s)."));

    auto ping = answerTo(*bob, command("ping", 30));
    EXPECT_EQ(ping.type, "ack");
    EXPECT_EQ(ping.user, "ping");
    EXPECT_EQ(ping.online, (std::vector<std::string>{"alice", "bob"}));
}

TEST(CentralSessionTest, MessagesTheSessionCannotHandleEndIt) {
    RunningCentral running(sessionConfiguration());
    auto with = [](Message message, std::function<void(Message&)> change) {
        change(message);
        return message;
    };
    struct Case {
        const char* name;
        std::vector<std::string> codecs;
        Message sent;
    };
    // Without codecs the session is a PCM one, so even a plausible Opus packet ends it. A welcome
    // is something the central sends and never accepts. 1276 bytes is one more than the 1275 an
    // Opus frame may hold, and it must be refused even where Opus was agreed.
    const std::vector<Case> cases = {
        {"unknown type", {}, Message("welcome")},
        {"PCM of another size", {}, with(Message("audio"), [](Message& m) { m.audio = Bytes(1000, 0); })},
        {"neither PCM nor Opus", {}, Message("audio")},
        {"Opus on a PCM session", {}, with(Message("audio"), [](Message& m) { m.opus = Bytes(50, 1); })},
        {"Opus packet above the codec's maximum", {"opus48"}, with(Message("audio"), [](Message& m) { m.opus = Bytes(1276, 1); })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.codecs.empty() && !OpusFormat::available()) continue;
        // Every case needs a fresh login because the case before it ended bob's session.
        auto bob = logIn(running, "bob", 7, c.codecs);
        auto closing = answerTo(*bob, c.sent);
        EXPECT_EQ(closing.type, "error");
        EXPECT_EQ(closing.error, "malformedMessage");
        EXPECT_TRUE(next(*bob).failure);
        // The log keeps the lines of earlier cases, so waiting for the text alone would succeed at
        // once from the second case on. Comparing the counts waits until each session opened so
        // far has ended: the third login needs a third disconnection.
        ASSERT_TRUE(running.log.waitForCount("bob desconectado.", running.log.count("bob conectado.")));
    }
}

// One talker, four listeners with different codecs and protocol versions: each gets exactly what
// it can play, labelled with what its level settings need.
TEST(CentralSessionTest, AudioReachesEveryListenerInItsOwnForm) {
    if (!OpusFormat::available()) GTEST_SKIP() << "no Opus here";
    RunningCentral running(sessionConfiguration());
    // alice offers Opus because she later sends both PCM and Opus packets, and a session without
    // codecs would be ended by the latter.
    auto alice = logIn(running, "alice", 7, std::vector<std::string>{"opus48", "opus24"});
    std::map<std::string, std::shared_ptr<Wire>> listeners = {
        {"l48", logIn(running, "l48", 7, std::vector<std::string>{"opus48", "opus24"})},
        {"l24", logIn(running, "l24", 6, std::vector<std::string>{"opus24"})},
        {"l4", logIn(running, "l4", 4)},
        {"l3", logIn(running, "l3", std::nullopt)},
    };
    for (auto& [name, wire] : listeners) {
        Message listen = command("listen", 1);
        listen.groups = std::vector<std::string>{"A"};
        // Every listener's acknowledgement is awaited before alice talks, otherwise the first
        // frame could pass before the central knows who listens.
        ASSERT_EQ(answerTo(*wire, listen).type, "ack") << name;
    }
    Message levels = command("levels", 2);
    // The gain is set before the talk starts, so the very first frame must already be labelled
    // with it.
    levels.channelGains = std::map<std::string, double>{{"A", -6}};
    ASSERT_EQ(answerTo(*alice, levels).type, "ack");
    Message talk = command("talk", 3);
    talk.groups = std::vector<std::string>{"A"};
    ASSERT_EQ(answerTo(*alice, talk).type, "ack");

    const Bytes frame = tone(440);
    Message audio("audio");
    audio.audio = frame;
    alice->submit(audio, true, {});

    // Both listeners without Opus receive this converted form of the frame, so their expected
    // audio is derived from it and not from the frame alice sent.
    const Bytes legacy = AudioFrame::toLegacy(frame).value();
    for (auto& [name, wire] : listeners) {
        SCOPED_TRACE(name);
        auto got = next(*wire).message.value_or(Message());
        EXPECT_EQ(got.type, "audio");
        EXPECT_EQ(got.user, "alice");
        EXPECT_EQ(got.groups, std::vector<std::string>{"A"});
        EXPECT_EQ(got.directAudio, false);
        // The gain is sent to all four, even to l3, for whom the central has already applied it.
        EXPECT_EQ(got.channelGains, (std::map<std::string, double>{{"A", -6}}));
        EXPECT_FALSE(got.priority);
        if (name == "l48" || name == "l24") {
            // Only the presence of a packet is checked: alice sent PCM, so the central encoded
            // these bytes and the test has nothing exact to compare them with.
            ASSERT_TRUE(got.opus);
            EXPECT_FALSE(got.audio);
        } else if (name == "l4") {
            EXPECT_EQ(got.audio, legacy);  // a listener of version 4 applies the gains itself
        } else {
            // l3 logged in without a version and is treated as too old to apply gains. The central
            // therefore scales for it, and -6 dB brings the samples to about half.
            EXPECT_EQ(got.audio, AudioLevelProcessor::scale(legacy, -6));
        }
    }

    // The talker's own Opus packet reaches a listener of the same codec unchanged.
    auto encoder = veltrano::OpusEncoder::create(48000);
    ASSERT_TRUE(encoder);
    auto packet = encoder->encode(frame);
    ASSERT_TRUE(packet.ok());
    Message compressed("audio");
    compressed.opus = packet.value();
    alice->submit(compressed, true, {});
    // All four wires are read although only l48's bytes are compared. A frame left unread on l3
    // would be mistaken for the direct audio below.
    for (auto& [name, wire] : listeners) {
        auto got = next(*wire).message.value_or(Message());
        EXPECT_EQ(got.type, "audio") << name;
        if (name == "l48") {
            EXPECT_EQ(got.opus, packet.value());
        }
    }

    // Direct talk only: no channels, no gains, and a version-3 listener hears it at 0 dB.
    talk.groups.reset();
    // The second talk replaces the first without a stop in between, so alice's destinations change
    // from channel A to l3 alone.
    talk.users = std::vector<std::string>{"l3"};
    ASSERT_EQ(answerTo(*alice, talk).type, "ack");
    alice->submit(audio, true, {});
    auto direct = next(*listeners["l3"]).message.value_or(Message());
    // The groups and the gains must be present but empty, which differs from being absent.
    EXPECT_EQ(direct.groups, std::vector<std::string>{});
    EXPECT_EQ(direct.directAudio, true);
    EXPECT_EQ(direct.channelGains, (std::map<std::string, double>{}));
    // The gain of -6 for A is still set, but direct audio must not be scaled by it.
    EXPECT_EQ(direct.audio, legacy);

    // Once the talk stops nothing goes out.
    ASSERT_EQ(answerTo(*alice, command("stop", 4)).type, "ack");
    alice->submit(audio, true, {});
    Message empty("audio");
    // An empty Opus payload is not the same as no payload at all. The latter ends the session, as
    // an earlier test shows, while this one is ignored.
    empty.opus = Bytes{};
    alice->submit(empty, true, {});  // dropped without an answer
    // The ping's answer must be the very next message. That shows the empty packet neither ended
    // the session nor drew a reply, and that the central has got past the audio sent before it.
    EXPECT_EQ(answerTo(*alice, command("ping", 5)).type, "ack");
    auto silence = next(*listeners["l3"], 300ms);
    // A timeout is demanded explicitly, because a closed connection would also deliver no audio.
    EXPECT_TRUE(silence.timedOut);
}
