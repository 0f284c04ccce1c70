// The central-fixture tool: a central in a process of its own that another process logs in to.

#include "network/central/CentralHarness.h"
#include "network/ChildProcess.h"

#include <QTemporaryDir>

#include <csignal>

using namespace veltrano;
using namespace veltrano::testing;

// Runs the fixture on a generated configuration, waits for its "ready" line and logs in as bob,
// then sends SIGTERM while that session is open and checks the shutdown from both sides.
TEST(CentralFixtureTest, SeparateProcessLogsInAndTheFixtureStopsOnSigterm) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    CentralConfiguration configuration;
    configuration.name = "Fixture";
    configuration.port = freeCentralPort();
    configuration.accounts = {account("bob", {{"A", both}})};
    const std::string path = directory.filePath("central.json").toStdString();
    saveConfiguration(configuration, path);

    ChildProcess fixture(CENTRAL_FIXTURE, {path}, {.mergeErrors = false});
    ASSERT_TRUE(fixture.started()) << fixture.error();
    // Searches all output so far, so a line that came with an earlier read still matches.
    auto outputHas = [&](const std::string& text) {
        fixture.readSome(50ms);
        return fixture.output().find(text) != std::string::npos;
    };
    // Without the newline, "ready 4123" would also match "ready 41234".
    const std::string ready = "ready " + std::to_string(configuration.port) + "\n";
    ASSERT_TRUE(runUntil([&] { return outputHas(ready); }, patience)) << fixture.output();
    EXPECT_TRUE(outputHas("Central pronta na porta " + std::to_string(configuration.port) + ".\n"));

    const auto& bob = configuration.accounts.front();
    auto wire = connectAs(configuration.port, "bob", bob.key);
    wire->send(loginMessage("bob", bob.key));
    auto welcome = next(*wire);
    ASSERT_TRUE(welcome.message);
    EXPECT_EQ(welcome.message->type, "welcome");
    EXPECT_EQ(welcome.message->serverName, "Fixture");
    // The welcome comes over the socket and this line over standard output, so either may arrive
    // first.
    ASSERT_TRUE(runUntil([&] { return outputHas("bob conectado.\n"); }, patience)) << fixture.output();

    // The handler makes exec() return 0, and central.stop() runs before main returns that status.
    fixture.signal(SIGTERM);
    ASSERT_TRUE(fixture.waitForExit(patience));
    EXPECT_TRUE(fixture.exitedNormally());
    EXPECT_EQ(fixture.exitCode(), 0);
    EXPECT_NE(fixture.output().find("Central encerrada.\n"), std::string::npos) << fixture.output();
    // Bob's session was still open, so the stopping central has to end it.
    EXPECT_TRUE(next(*wire).failure);
}
