// The control-fixture tool against the project's central: a press through HTTP opens a talk that
// another participant hears, and a release ends it.

#include <QTemporaryDir>

#include <csignal>
#include <future>
#include <memory>

#include "Patience.h"
#include "desktop/app/TalkPeer.h"
#include "network/ChildProcess.h"
#include "network/HeldPorts.h"

using namespace veltrano;
using namespace veltrano::testing;
using namespace std::chrono_literals;

namespace {

const std::string token = "control-fixture-token-0123456789ABCDEF";

CentralConfiguration fixtureStudio() {
    CentralConfiguration configuration = CentralConfiguration::empty();
    configuration.name = "Estúdio";
    configuration.accounts = {account("ana", {{"Palco", {true, true}}}), account("bia", {{"Palco", {true, false}}})};
    return configuration;
}

// Lines of the fixture's output, read while the test's thread serves its own sockets.
class FixtureOutput {
public:
    explicit FixtureOutput(ChildProcess& process) : process_(process) {}
    // False at once when the output ends without it: the fixture has exited.
    bool waitFor(const std::string& line) {
        bool ended = false;
        runUntil([&] {
            ended = !process_.readSome(std::chrono::milliseconds(20));
            return ended || process_.output().find(line) != std::string::npos;
        }, patience);
        return process_.output().find(line) != std::string::npos;
    }
    std::string text() const { return process_.output(); }

private:
    ChildProcess& process_;
};

// One HTTP request from another thread while this one serves the listener's Wire.
std::string request(std::uint16_t port, const std::string& body) {
    auto answer = std::async(std::launch::async, [&] { return controlRequest(port, token, body, patience); });
    EXPECT_TRUE(runUntilReady(answer, patience));
    return answer.get();
}

}  // namespace

TEST(ControlFixtureTest, APressOverHttpTalksToAnotherParticipant) {
    RunningCentral central(fixtureStudio());
    QTemporaryDir folder;
    const auto invitationFile = std::filesystem::path(folder.path().toStdString()) / "convite-ana.veltrano.json";
    saveInvitation(Invitation("127.0.0.1", central.port(), "ana", central.accountOf("ana").key, std::nullopt), invitationFile);

    // The listener first, so it hears from the first frame on.
    auto bia = logIn(central, "bia");
    Message listen("listen");
    listen.groups = std::vector<std::string>{"Palco"};
    listen.requestID = 1;
    bia->send(listen);
    ASSERT_EQ(next(*bia).message.value_or(Message()).type, "ack");

    // The fixture must be told its port: one another test takes first is replaced by a fresh one.
    std::unique_ptr<ChildProcess> running;
    std::unique_ptr<FixtureOutput> lines;
    const auto port = bindFreshPort([&](std::uint16_t candidate) {
        lines.reset();
        running = std::make_unique<ChildProcess>(
            CONTROL_FIXTURE, std::vector<std::string>{"--invitation", invitationFile.string(), "--port", std::to_string(candidate), "--token", token},
            ChildProcess::Options{.mergeErrors = false});
        if (!running->started()) return false;
        lines = std::make_unique<FixtureOutput>(*running);
        // A port another test took first ends the fixture with status 1.
        return lines->waitFor("ready " + std::to_string(candidate) + "\n");
    });
    ASSERT_NE(port, 0) << (running ? running->error() + (lines ? lines->text() : "") : "");
    ChildProcess& fixture = *running;
    FixtureOutput& output = *lines;
    EXPECT_TRUE(central.log.waitFor("ana conectado."));

    const auto pressed = request(port, R"({"action":"press","target":"group","name":"Palco","source":"teste"})");
    EXPECT_EQ(statusCodeOf(pressed), 200) << pressed;
    EXPECT_EQ(bodyOf(pressed), R"({"connected":true,"talking":false,"latched":false,"target":"group:Palco"})");

    // Ana's microphone reaches Bia through the central.
    int heard = 0;
    for (int i = 0; i < 200 && heard < 10; ++i) {
        auto got = next(*bia);
        ASSERT_TRUE(got.message) << "after " << heard << " frames: " << rendered(got.failure) << "\n" << output.text();
        if (got.message->type != "audio") continue;
        EXPECT_EQ(got.message->user, "ana");
        EXPECT_EQ(got.message->groups, std::vector<std::string>{"Palco"});
        ++heard;
    }
    EXPECT_EQ(heard, 10);
    const auto status = request(port, R"({"action":"status"})");
    EXPECT_EQ(bodyOf(status), R"({"connected":true,"talking":true,"latched":false,"target":"group:Palco"})");

    const auto released = request(port, R"({"action":"release","source":"teste"})");
    EXPECT_EQ(bodyOf(released), R"({"connected":true,"talking":false,"latched":false})");
    EXPECT_TRUE(output.waitFor("status: Microfone sem transmissão.\n")) << output.text();

    fixture.signal(SIGTERM);
    ASSERT_TRUE(fixture.waitForExit(patience));
    EXPECT_TRUE(fixture.exitedNormally());
    EXPECT_EQ(fixture.exitCode(), 0);
    EXPECT_TRUE(central.log.waitFor("ana desconectado."));
}
