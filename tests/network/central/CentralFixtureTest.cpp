// The central-fixture tool: a central in a process of its own that another process logs in to.

#include "network/central/CentralHarness.h"

#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

using namespace veltrano;
using namespace veltrano::testing;

TEST(CentralFixtureTest, SeparateProcessLogsInAndTheFixtureStopsOnSigterm) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    CentralConfiguration configuration;
    configuration.name = "Fixture";
    configuration.port = freeCentralPort();
    configuration.accounts = {account("bob", {{"A", both}})};
    const std::string path = directory.filePath("central.json").toStdString();
    saveConfiguration(configuration, path);

    QProcess fixture;
    fixture.start(CENTRAL_FIXTURE, {QString::fromStdString(path)});
    ASSERT_TRUE(fixture.waitForStarted(5000));
    QByteArray output;
    const QByteArray ready = "ready " + QByteArray::number(configuration.port) + "\n";
    ASSERT_TRUE(runUntil([&] {
        fixture.waitForReadyRead(50);
        output += fixture.readAllStandardOutput();
        return output.contains(ready);
    }, 15s)) << output.toStdString();
    EXPECT_TRUE(output.contains("Central pronta na porta " + QByteArray::number(configuration.port) + ".\n"));

    const auto& bob = configuration.accounts.front();
    auto wire = connectAs(configuration.port, "bob", bob.key);
    wire->send(loginMessage("bob", bob.key));
    auto welcome = next(*wire);
    ASSERT_TRUE(welcome.message);
    EXPECT_EQ(welcome.message->type, "welcome");
    EXPECT_EQ(welcome.message->serverName, "Fixture");
    ASSERT_TRUE(runUntil([&] {
        fixture.waitForReadyRead(50);
        output += fixture.readAllStandardOutput();
        return output.contains("bob conectado.\n");
    }, 10s));

    ::kill(static_cast<pid_t>(fixture.processId()), SIGTERM);
    ASSERT_TRUE(fixture.waitForFinished(10000));
    output += fixture.readAllStandardOutput();
    EXPECT_EQ(fixture.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(fixture.exitCode(), 0);
    EXPECT_TRUE(output.contains("Central encerrada.\n"));
    EXPECT_TRUE(next(*wire).failure);
}

int main(int argc, char** argv) {
    ensureApplication();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
