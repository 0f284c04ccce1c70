// Remote control in the model: the decisions on each HTTP command, the 60 s lease of a remote press
// on a manual clock, and the control server started and stopped by the model, spoken to over
// 127.0.0.1 with a socket of our own.

#include <QTcpServer>
#include <QTemporaryDir>

#include <future>
#include <thread>

#include "core/ManualScheduler.h"
#include "protocol/AtomicFile.h"
#include "desktop/app/TalkPeer.h"
#include "network/HeldPorts.h"

using namespace veltrano;
using namespace veltrano::testing;
using namespace std::chrono_literals;

namespace {

// The two channels the tests use differ in the second flag alone: a press on the one with it is
// carried out, a press on the other is refused.
const Membership remoteBoth{true, true};
const Membership remoteListenOnly{true, false};
// 39 characters long, so a port case cannot fail on the token: PortAndTokenChecks sees one of 31
// characters refused.
const char* const longToken = "0123456789ABCDEF0123456789ABCDEF-remote";

// Passing {} skips a field in the middle: command("release", {}, {}, "B") carries a source but
// neither target nor name, which the model must tell apart from empty text.
ControlCommand command(std::string action, std::optional<std::string> target = std::nullopt,
                       std::optional<std::string> name = std::nullopt, std::optional<std::string> source = std::nullopt) {
    return ControlCommand{std::move(action), std::move(target), std::move(name), std::move(source)};
}

// What a command came to: its status, or the text it was refused with.
struct Outcome {
    // Empty exactly when the command was refused. The tests compare both fields, so an accepted
    // command must also come with an empty refusal.
    std::optional<ControlStatus> status;
    std::string refusal;
};

// Turns the model's two ways of answering, a returned status and a thrown NetworkFailure, into one
// value a table can hold. An exception of another type is not caught here and fails the test.
Outcome run(VeltranoModel& model, const ControlCommand& sent) {
    try {
        return {model.remote(sent), {}};
    } catch (const NetworkFailure& failure) {
        EXPECT_EQ(failure.error, VeltranoError::rejected);
        return {std::nullopt, failure.what()};
    }
}

// The second field, "talking" in the JSON answer, is fixed at false: a press here only requests
// talk, and the status is expected to say so even after "talk" was sent.
ControlStatus statusOf(bool connected, bool latched, std::optional<std::string> target) {
    return ControlStatus{connected, false, latched, std::move(target)};
}

std::vector<std::string> typesOf(const std::vector<Message>& messages) {
    std::vector<std::string> types;
    for (const auto& message : messages) types.push_back(message.type);
    return types;
}

// Members are built in the order they are declared, and made() reads settingsFile, diagnostics and
// clock, so these must stay above model. Destruction runs the other way, so the model goes before
// the clock and the log it refers to.
class ModelRemoteTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    QString settingsFile = folder.filePath("settings.conf");
    Diagnostics diagnostics{std::filesystem::path(folder.path().toStdString()) / "diagnostic.log"};
    ManualScheduler clock;
    std::unique_ptr<VeltranoModel> model = made();
    // A model closes its session's Wire when it goes: every model gets a peer of its own.
    std::unique_ptr<TalkPeer> peer;

    // Each model reads the same settings file, so what one stored is there for the next. The
    // manual clock is handed over before any command can run; a lease started earlier would not be
    // on it.
    std::unique_ptr<VeltranoModel> made(AppRole role = AppRole::client) {
        auto fresh = std::make_unique<VeltranoModel>(role, std::make_unique<Settings>(settingsFile), diagnostics,
                                                     "invitation-unused");
        fresh->useLeaseScheduler(clock);
        return fresh;
    }

    // Gives the current model a session without a network. In the loops the model is replaced
    // first and this is called afterwards, so the old peer goes only once the model that used it
    // is gone. "Palco" may be talked to, "Câmeras" only listened to, and "bia" is the one user
    // that may be called.
    void connect() {
        peer = std::make_unique<TalkPeer>();
        ModelTalkProbe::connect(*model, peer->client());
        model->setPermissions({{"Palco", remoteBoth}, {"Câmeras", remoteListenOnly}});
        model->setDirectUsers({"bia"});
    }
    // Holds what was sent since the previous call, not since the start: after {"talk", "talk"} has
    // been read, the end of the lease shows up as {"stop"} alone.
    std::vector<std::string> sentTypes() { return typesOf(peer->sent(*model)); }
    const PTTGesture& gesture() { return ModelTalkProbe::gesture(*model); }
};

// Each row gets a fresh model and peer, runs its setup and then its commands. A row passes only if
// the answer and the traffic both fit, so a command refused with the right text that still sent
// something fails.
TEST_F(ModelRemoteTest, Decisions) {
    using Setup = std::function<void(VeltranoModel&)>;
    const struct {
        const char* what;
        bool connected;
        Setup setup;
        std::vector<ControlCommand> commands;  // the outcome of the last one is checked
        Outcome outcome;
        // Covers the setup and all commands of the row, not just the last: a button's press in the
        // setup already accounts for one "talk", and a remote stop after it gives {"talk",
        // "stop"}.
        std::vector<std::string> sent;
    } cases[] = {
        {"status without a session", false, {}, {command("status")}, {statusOf(false, false, std::nullopt), {}}, {}},
        {"press without a session", false, {}, {command("press", "group", "Palco")}, {{}, "Conecte o participante primeiro."}, {}},
        {"latch without a session", false, {}, {command("latch")}, {{}, "Conecte o participante primeiro."}, {}},
        {"ptt without a selection", true, {}, {command("press", "ptt")}, {{}, "Destino não selecionado ou não autorizado."}, {}},
        {"ptt with a selection", true, [](VeltranoModel& m) { m.setSelectedGroups({"Palco"}); }, {command("press")},
         {statusOf(true, false, "ptt"), {}}, {"talk"}},
        {"a name sent with ptt is ignored", true, [](VeltranoModel& m) { m.setSelectedGroups({"Palco"}); },
         {command("press", "ptt", "Câmeras")}, {statusOf(true, false, "ptt"), {}}, {"talk"}},
        {"a channel with the talk right", true, {}, {command("press", "group", "Palco")},
         {statusOf(true, false, "group:Palco"), {}}, {"talk"}},
        {"a channel with listen only", true, {}, {command("press", "group", "Câmeras")},
         {{}, "Destino não selecionado ou não autorizado."}, {}},
        {"a channel already in the target and no name", true, {}, {command("press", "group:Palco")},
         {{}, "Destino não selecionado ou não autorizado."}, {}},
        {"a user one may call", true, {}, {command("latch", "user", "bia")}, {statusOf(true, true, "user:bia"), {}}, {"talk"}},
        {"a user one may not call", true, {}, {command("press", "user", "zé")},
         {{}, "Destino não selecionado ou não autorizado."}, {}},
        {"a priority call is never remote", true,
         [](VeltranoModel& m) {
             // Admin rights and a selected channel are both given, so neither a missing right nor
             // a missing selection can be what refuses the priority call.
             m.setIsAdmin(true);
             m.setSelectedGroups({"Palco"});
         },
         {command("press", "priority")}, {{}, "Destino não selecionado ou não autorizado."}, {}},
        {"an unknown action", true, {}, {command("toggle", "group", "Palco")}, {{}, "Ação desconhecida."}, {}},
        {"allowed but locked by the central: answered, unchanged", true, [](VeltranoModel& m) { m.setLockChannels(true); },
         {command("press", "group", "Palco")}, {statusOf(true, false, std::nullopt), {}}, {}},
        {"another source's release leaves the press", true, {},
         {command("press", "group", "Palco", "A"), command("release", {}, {}, "B")},
         {statusOf(true, false, "group:Palco"), {}}, {"talk"}},
        {"its own release ends it", true, {},
         {command("press", "group", "Palco", "A"), command("release", {}, {}, "A")},
         {statusOf(true, false, std::nullopt), {}}, {"talk", "stop"}},
        {"no source is the default source", true, {},
         {command("press", "group", "Palco"), command("release", "ptt", {}, "default")},
         {statusOf(true, false, std::nullopt), {}}, {"talk", "stop"}},
        {"a release never ends a latch", true, {},
         {command("latch", "group", "Palco", "A"), command("release", {}, {}, "A")},
         {statusOf(true, true, "group:Palco"), {}}, {"talk"}},
        {"stop ends a latch", true, {},
         {command("latch", "group", "Palco", "A"), command("stop", {}, {}, "B")},
         {statusOf(true, false, std::nullopt), {}}, {"talk", "stop"}},
        {"a remote release leaves a button's press", true,
         [](VeltranoModel& m) { m.activate("group:Palco", "mouse:group:Palco", false); },
         {command("release", {}, {}, "mouse:group:Palco")}, {statusOf(true, false, "group:Palco"), {}}, {"talk"}},
        {"a remote stop ends a button's press", true,
         [](VeltranoModel& m) { m.activate("group:Palco", "mouse:group:Palco", false); }, {command("stop")},
         {statusOf(true, false, std::nullopt), {}}, {"talk", "stop"}},
        {"latching the latched target again lets go", true, {},
         {command("latch", "group", "Palco", "A"), command("latch", "group", "Palco", "B")},
         {statusOf(true, false, std::nullopt), {}}, {"talk", "stop"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model = made();
        connect();
        // Set after connect(), so the rows without a session still have a peer attached and can
        // show that nothing was sent to it.
        model->setConnected(c.connected);
        if (c.setup) c.setup(*model);
        Outcome outcome;
        // Answers of the earlier commands are overwritten. If one of them were refused by mistake,
        // the row would notice it through the status at the end or the messages sent.
        for (const auto& each : c.commands) outcome = run(*model, each);
        EXPECT_EQ(outcome.refusal, c.outcome.refusal);
        EXPECT_EQ(outcome.status, c.outcome.status);
        EXPECT_EQ(sentTypes(), c.sent);
    }
}

// Pressing again with the same source renews the lease instead of adding a second one. The press
// at 50 s moves the end from 60 s to 110 s, so talk is still requested at 109 s and is over at 110
// s.
TEST_F(ModelRemoteTest, LeaseEndsAnUnreleasedPressAfterSixtySecondsFromTheLastPress) {
    connect();
    run(*model, command("press", "group", "Palco", "deck"));
    ASSERT_EQ(clock.pendingCount(), 1u);
    EXPECT_EQ(clock.pendingDelay(), 60s);
    clock.advance(50s);
    run(*model, command("press", "group", "Palco", "deck"));
    clock.advance(59s);
    EXPECT_TRUE(model->talkRequested()) << "at 109 s";
    // The repeated press also sends "talk" again, although the talk was already requested.
    EXPECT_EQ(sentTypes(), (std::vector<std::string>{"talk", "talk"}));
    clock.advance(1s);
    EXPECT_FALSE(model->talkRequested()) << "at 110 s";
    // Reading the messages above emptied the list, so this is the one message the expired lease
    // caused.
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"stop"});
    EXPECT_EQ(model->settingsStatus(), "PTT remoto encerrado após 60 s sem soltura.");
    // An expired lease must not arm another; a timer left here could end a later press.
    EXPECT_EQ(clock.pendingCount(), 0u);
}

// The lease may end only the press it was started for. Each row changes what happens to that
// press, then lets 120 s pass, twice the length of a lease.
TEST_F(ModelRemoteTest, WhatTheLeaseLeavesAlone) {
    const struct {
        const char* what;
        std::function<void(VeltranoModel&)> steps;
        bool talking;  // talk still requested after 120 s
        // Timers pending right after the steps, before the clock moves. A button that takes over
        // leaves the lease running (1), so on expiry the lease has to notice that the talk is no
        // longer its own; a latch by another surface leaves none (0).
        std::size_t leases;
    } cases[] = {
        {"a latch has no lease", [](VeltranoModel& m) { m.remote(command("latch", "group", "Palco", "deck")); }, true, 0},
        {"a button that took over is not ended by the remote lease",
         [](VeltranoModel& m) {
             m.remote(command("press", "group", "Palco", "deck"));
             m.activate("group:Palco", "mouse:group:Palco", false);
         },
         true, 1},
        {"another surface's press is not ended by the first one's lease",
         [](VeltranoModel& m) {
             m.remote(command("press", "group", "Palco", "deck"));
             m.remote(command("latch", "group", "Palco", "mesa"));
         },
         true, 0},
        {"a release ends the lease with the press",
         [](VeltranoModel& m) {
             m.remote(command("press", "group", "Palco", "deck"));
             m.remote(command("release", {}, {}, "deck"));
         },
         false, 0},
        {"any stop ends the lease",
         [](VeltranoModel& m) {
             m.remote(command("press", "group", "Palco", "deck"));
             m.stopTalk();
         },
         false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model = made();
        connect();
        c.steps(*model);
        // The clock is shared by all rows, so the count is right only if the row before left no
        // timer behind. The one row with a pending lease uses it up in the 120 s that follow.
        EXPECT_EQ(clock.pendingCount(), c.leases);
        // Cleared so that any text found afterwards must come from the lease, which reports when
        // it ends a press.
        model->setSettingsStatus("");
        clock.advance(120s);
        EXPECT_EQ(model->talkRequested(), c.talking);
        EXPECT_EQ(model->settingsStatus(), "");
        // Takes the messages off the peer without judging them, before the next row replaces the
        // model and the peer.
        peer->sent(*model);
    }
}

// The port is text and is checked as such: 0 and 65536 lie just outside the range 1 to 65535, and
// a leading space is refused even before a valid number. One model serves all rows, since a
// refused start leaves it stopped and the next toggle is a start again.
TEST_F(ModelRemoteTest, PortAndTokenChecks) {
    const struct {
        const char* port;
        const char* token;
        const char* status;
    } cases[] = {
        {"0", longToken, "Porta inválida."},
        {"65536", longToken, "Porta inválida."},
        {"-1", longToken, "Porta inválida."},
        {"abc", longToken, "Porta inválida."},
        {"", longToken, "Porta inválida."},
        {" 49641", longToken, "Porta inválida."},
        {"49641", "0123456789012345678901234567890", "Configuração ou convite inválido."},  // 31 characters
    };
    for (const auto& c : cases) {
        model->setControlPort(c.port);
        model->setControlToken(c.token);
        model->toggleControl();
        EXPECT_EQ(model->settingsStatus(), c.status) << c.port;
        // Read without turning the event loop: a refusal is settled within toggleControl() and
        // never passes through the busy state.
        EXPECT_FALSE(model->controlBusy()) << c.port;
        EXPECT_FALSE(model->controlRunning()) << c.port;
    }
    // A server has no HTTP control at all.
    auto server = made(AppRole::server);
    // Supplies a port number that is valid in itself, so the port text gives no reason to refuse.
    // The status still stays empty: for this role the toggle does nothing, not even report an
    // error.
    ClosedPort held;
    server->setControlPort(std::to_string(held.port()));
    server->toggleControl();
    EXPECT_FALSE(server->controlBusy());
    EXPECT_EQ(server->settingsStatus(), "");
}

TEST_F(ModelRemoteTest, StartStoresTheTokenAndAPortInUseFails) {
    QTcpServer taken;
    // Port 0 lets the system pick a free port. The listener lives to the end of the test, so the
    // model's attempt on the same port has to fail.
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    model->setControlPort(std::to_string(taken.serverPort()));
    model->setControlToken(longToken);
    model->toggleControl();
    // Unlike a refused port text, a real start is only under way when toggleControl() returns. Its
    // result arrives while runUntil turns the event loop.
    EXPECT_TRUE(model->controlBusy());
    ASSERT_TRUE(runUntil([&] { return !model->controlBusy(); }, patience));
    EXPECT_FALSE(model->controlRunning());
    // In the operator's words; the system's own go to the diagnostic log.
    EXPECT_EQ(model->settingsStatus(), "A porta já está em uso por outro programa.");
    // The log is read from an exported copy, at most 1 MiB of it. Only the text up to "Detalhe: "
    // is compared, because what follows is the system's own wording and differs between platforms.
    const auto exported = std::filesystem::path(folder.path().toStdString()) / "exported.log";
    diagnostics.exportTo(exported);
    EXPECT_NE(readFile(exported, 1 << 20).find("A porta já está em uso por outro programa. Detalhe: "), std::string::npos);
    // A new Settings object reads the file rather than the model's memory. A start that failed
    // must not leave its token there.
    EXPECT_FALSE(Settings(settingsFile).contains(Settings::controlToken));

    // A port another test takes first is replaced by a fresh one.
    const auto port = bindFreshPort([&](std::uint16_t candidate) {
        // A leading plus sign is accepted, unlike a leading space. The status checked below names
        // the plain number, so "+50000" is reported as port 50000.
        model->setControlPort(QString("+%1").arg(candidate).toStdString());
        model->toggleControl();
        // Not busy alone is not enough: a start that lost its port also ends there. Returning
        // false asks for another candidate, and the next toggle is again a start because nothing
        // is running.
        return runUntil([&] { return !model->controlBusy(); }, patience) && model->controlRunning();
    });
    ASSERT_NE(port, 0) << model->settingsStatus();
    EXPECT_EQ(model->settingsStatus(), "Controle HTTP ativo na porta " + std::to_string(port) + ".");
    EXPECT_EQ(Settings(settingsFile).text(Settings::controlToken), longToken);

    // Stopping is complete when the call returns, with no busy phase to wait for.
    model->toggleControl();
    EXPECT_FALSE(model->controlRunning());
    EXPECT_FALSE(model->controlBusy());
}

// Starts each test with a running server but no session, so the tests that need to talk call
// connect() themselves.
class ModelRemoteServerTest : public ModelRemoteTest {
protected:
    std::uint16_t port = 0;

    void SetUp() override {
        model->setControlToken(longToken);
        // A port another test takes first is replaced by a fresh one.
        port = bindFreshPort([&](std::uint16_t candidate) {
            model->setControlPort(std::to_string(candidate));
            model->toggleControl();
            return runUntil([&] { return !model->controlBusy(); }, patience) && model->controlRunning();
        });
        ASSERT_NE(port, 0) << model->settingsStatus();
    }

    // One request from another thread while this one serves the model.
    std::string request(const std::string& body) {
        // The model carries out a command on this thread, so a blocking request made here would
        // wait for itself. runUntilReady turns the event loop meanwhile. The lambda may refer to
        // body because get() returns only after the other thread is done with it.
        auto answer = std::async(std::launch::async, [&] { return controlRequest(port, longToken, body); });
        EXPECT_TRUE(runUntilReady(answer, patience));
        return answer.get();
    }
};

TEST_F(ModelRemoteServerTest, APressOverHttpTalksAndAnswersWithTheStatus) {
    connect();
    const auto answer = request(R"({"action":"press","target":"group","name":"Palco","source":"deck"})");
    EXPECT_EQ(statusCodeOf(answer), 200) << answer;
    EXPECT_EQ(bodyOf(answer), R"({"connected":true,"talking":false,"latched":false,"target":"group:Palco"})");
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"talk"});
    // The model puts "remote:" before the source it is sent. That keeps a surface calling itself
    // "mouse:group:Palco" from releasing a press made by the button of that name.
    EXPECT_EQ(gesture().source(), "remote:deck");

    const auto refused = request(R"({"action":"press","target":"group","name":"Câmeras"})");
    EXPECT_EQ(statusCodeOf(refused), 409) << refused;
    EXPECT_EQ(bodyOf(refused), R"({"error":"Destino não selecionado ou não autorizado."})");
}

// Once the server is off, no release could arrive for a press made remotely, so stopping ends that
// press. A press made by a button has its own way to end and goes on.
TEST_F(ModelRemoteServerTest, StoppingTheServerEndsOnlyARemotePress) {
    connect();
    run(*model, command("press", "group", "Palco", "deck"));
    model->toggleControl();
    EXPECT_FALSE(model->talkRequested());
    EXPECT_EQ(sentTypes(), (std::vector<std::string>{"talk", "stop"}));

    // Started again with the port and token already set, this time to have a press in progress
    // that did not come from a surface.
    model->toggleControl();
    ASSERT_TRUE(runUntil([&] { return model->controlRunning(); }, patience)) << model->settingsStatus();
    model->activate("group:Palco", "mouse:group:Palco", false);
    model->toggleControl();
    EXPECT_TRUE(model->talkRequested());
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"talk"});
}

// The main thread is held up longer than a connection lives: the surface hears that nothing was
// done, and the press it sent is not carried out when the main thread comes back.
TEST_F(ModelRemoteServerTest, ACommandThatWaitedTooLongIsRefusedAndNeverRuns) {
    connect();
    auto answer = std::async(std::launch::async, [&] {
        return controlRequest(port, longToken, R"({"action":"press","target":"group","name":"Palco"})");
    });
    // The main thread busy elsewhere until the surface has its answer: the command cannot have run.
    ASSERT_EQ(answer.wait_for(patience), std::future_status::ready);
    // The answer came while this thread was blocked in wait_for and turned no events, so the
    // server must answer from a thread of its own.
    const auto text = answer.get();
    EXPECT_EQ(statusCodeOf(text), 409) << text;
    EXPECT_EQ(bodyOf(text), R"({"error":"Sem resposta a tempo; o comando não foi executado."})");
    // The condition never holds, so this simply turns the event loop for 200 ms. A command still
    // queued for this thread would run now, and the three checks below would see it.
    runUntil([] { return false; }, 200ms);
    EXPECT_FALSE(model->talkRequested());
    EXPECT_EQ(gesture().target(), std::nullopt);
    EXPECT_EQ(sentTypes(), std::vector<std::string>{});
}

// No other thread is needed here: with the model gone nothing on this side has to serve the
// request. An empty text means that no answer came, and 2 s bounds the wait.
TEST_F(ModelRemoteServerTest, ADestroyedModelTakesItsServerWithIt) {
    model.reset();
    const auto text = controlRequest(port, longToken, R"({"action":"status"})", 2s);
    EXPECT_EQ(text, "");
}

}  // namespace
