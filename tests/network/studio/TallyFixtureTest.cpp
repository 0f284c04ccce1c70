// Black-box runs: the tally-fixture program (the real reader) against the tally-fake program.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <csignal>
#include <memory>
#include <string>

#include "network/EventLoopWait.h"
#include "Patience.h"
#include "network/HeldPorts.h"

using namespace veltrano::testing;
using namespace std::chrono_literals;

namespace {

// A program whose standard output is collected as it comes.
class Program {
public:
    Program(const char* path, const QStringList& arguments) {
        process_.start(path, arguments);
        started_ = process_.waitForStarted(patienceMs);
    }
    ~Program() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(patienceMs);
        }
    }
    bool started() const { return started_; }
    bool waitForLine(const QByteArray& line, std::chrono::milliseconds limit = patience) {
        return runUntil([&] {
            collect();
            return hasLine(line);
        }, limit);
    }
    // Waits for the first line that starts with `start`, and says whether it is `line`.
    bool firstLineIs(const QByteArray& start, const QByteArray& line) {
        runUntil([&] {
            collect();
            return output_.startsWith(start) || output_.contains("\n" + start);
        }, patience);
        const qsizetype at = output_.startsWith(start) ? 0 : output_.indexOf("\n" + start) + 1;
        return at >= 0 && output_.mid(at).startsWith(line + "\n");
    }
    // The port of a "ready PORT" line.
    int readyPort() {
        if (!runUntil([&] {
                collect();
                return output_.contains("\n") && output_.startsWith("ready ");
            }, patience))
            return -1;
        return output_.mid(6, output_.indexOf('\n') - 6).toInt();
    }
    void write(const QByteArray& line) {
        process_.write(line + "\n");
        process_.waitForBytesWritten(patienceMs);
    }
    // SIGTERM, then the exit status (-1 when it did not end normally).
    int terminate() {
        ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
        if (!process_.waitForFinished(patienceMs)) return -1;
        output_ += process_.readAllStandardOutput();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    const QByteArray& output() const { return output_; }

private:
    void collect() {
        process_.waitForReadyRead(20);
        output_ += process_.readAllStandardOutput();
    }
    bool hasLine(const QByteArray& line) const {
        return output_.startsWith(line + "\n") || output_.contains("\n" + line + "\n");
    }

    QProcess process_;
    QByteArray output_;
    bool started_ = false;
};

}  // namespace

TEST(TallyFixtureTest, VmixAndAtemThroughBothPrograms) {
    struct Case {
        const char* kind;
        QByteArray connected;
    };
    for (const Case& c : {Case{"vmix", "status vMix conectado."}, Case{"atem", "status ATEM conectado."}}) {
        SCOPED_TRACE(c.kind);
        Program fake(TALLY_FAKE, {c.kind, "--tally", "0121"});
        ASSERT_TRUE(fake.started());
        const int port = fake.readyPort();
        ASSERT_GT(port, 0) << fake.output().toStdString();

        Program fixture(TALLY_FIXTURE, {c.kind, "127.0.0.1", QString::number(port)});
        ASSERT_TRUE(fixture.started());
        ASSERT_TRUE(fixture.waitForLine(c.connected)) << fixture.output().toStdString();
        ASSERT_TRUE(fixture.waitForLine(R"(map {"2":"program","3":"preview","4":"program"})")) << fixture.output().toStdString();
        fake.write("tally 0002");
        ASSERT_TRUE(fixture.waitForLine(R"(map {"4":"preview"})")) << fixture.output().toStdString();
        // Everything off: an empty object, not nothing.
        fake.write("tally 000");
        ASSERT_TRUE(fixture.waitForLine("map {}")) << fixture.output().toStdString();
        EXPECT_EQ(fixture.terminate(), 0);
        EXPECT_EQ(fake.terminate(), 0);
    }
}

TEST(TallyFixtureTest, TslSenderIntoTheListeningFixture) {
    // The fixture must be told its port: one another test took first is replaced by a fresh one.
    std::unique_ptr<Program> listening;
    const int port = bindFreshPort([&](std::uint16_t candidate) {
        listening = std::make_unique<Program>(TALLY_FIXTURE, QStringList{"tsl", "-", QString::number(candidate)});
        // Its first status says whether it listens there or found the port taken.
        return listening->started() &&
               listening->firstLineIs("status ", "status Aguardando o mixer TSL na porta " + QByteArray::number(candidate) + ".");
    });
    ASSERT_NE(port, 0) << listening->output().toStdString();
    Program& fixture = *listening;
    Program sender(TALLY_FAKE, {"tsl", "--port", QString::number(port), "--tally", "012"});
    ASSERT_TRUE(sender.started());
    ASSERT_TRUE(fixture.waitForLine("status Mixer TSL conectado.")) << fixture.output().toStdString();
    ASSERT_TRUE(fixture.waitForLine(R"(map {"2":"program","3":"preview"})")) << fixture.output().toStdString();
    // Garbage, then one frame for input 5 (address 4) with tally 1.
    sender.write("raw 0041 84 01 43414d2035202020202020202020202020");
    ASSERT_TRUE(fixture.waitForLine(R"(map {"2":"program","3":"preview","5":"program"})")) << fixture.output().toStdString();
    sender.write("close");
    ASSERT_TRUE(fixture.waitForLine("status Mixer TSL desconectou.")) << fixture.output().toStdString();
    EXPECT_EQ(fixture.terminate(), 0);
    EXPECT_EQ(sender.terminate(), 0);
}
