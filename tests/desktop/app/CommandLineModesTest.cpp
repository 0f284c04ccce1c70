/*
 * Tests the command-line modes at three levels: the parsing of arguments, the routing probe on
 * recording engines, and the built executables run as child processes. In the probe tests a
 * Journal collects starts, pauses and stops from the engines and the pause callback, so the order
 * across them can be compared as one list. The process tests go through runProgram, which gives
 * each run its own configuration and data folders and returns exit status and output. The last
 * test needs a running audio server and changes PULSE_SERVER for a moment, which the child
 * inherits.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <sstream>

#include "app/CommandLineModes.h"

using namespace veltrano;

namespace {

// A device with 2 inputs and 16 outputs, the self-test's.
const ListedAudioDevice virtualDevice{9, "Pro_Tools_Audio_Bridge_16_UID", "Pro Tools Audio Bridge 16", 2, 16};

struct ParseCase {
    std::vector<std::string> arguments;
    CommandLine expected;
};

TEST(CommandLineTest, ArgumentPrecedence) {
    using M = CommandLineMode;
    // The order of the words does not decide between modes: the probe wins over the listing, and
    // the listing over the preview. The word after --render-preview is taken as its path even when
    // it is "--editor", which then still counts as the editor flag too. With no word after it,
    // --render-preview is dropped and the default command line results. Of two previews the first
    // counts, so a.png wins over b.png.
    const std::vector<ParseCase> cases = {
        {{"veltrano"}, {}},
        {{"veltrano", "--list-audio"}, {M::listAudio, "", false}},
        {{"veltrano", "--probe-routing"}, {M::probeRouting, "", false}},
        {{"veltrano", "--list-audio", "--probe-routing"}, {M::probeRouting, "", false}},
        {{"veltrano", "--render-preview", "out.png", "--list-audio"}, {M::listAudio, "", false}},
        {{"veltrano", "--render-preview", "out.png"}, {M::renderPreview, "out.png", false}},
        {{"veltrano", "--editor", "--render-preview", "out.png"}, {M::renderPreview, "out.png", true}},
        {{"veltrano", "--render-preview", "--editor"}, {M::renderPreview, "--editor", true}},
        {{"veltrano", "--render-preview"}, {}},
        {{"veltrano", "x", "--render-preview", "a.png", "--render-preview", "b.png"}, {M::renderPreview, "a.png", false}},
        {{"veltrano", "--LIST-AUDIO", "--probe-routing=1", "-list-audio"}, {}},
        {{"--list-audio"}, {}},  // the program path is not an argument
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& argument : c.arguments) shown += argument + " ";
        EXPECT_EQ(parseCommandLine(c.arguments), c.expected) << shown;
    }
}

TEST(CommandLineTest, DeviceLine) {
    EXPECT_EQ(deviceLine(virtualDevice), "Pro Tools Audio Bridge 16: 2 IN / 16 OUT [Pro_Tools_Audio_Bridge_16_UID]");
    EXPECT_EQ(audioErrorText("x"), "unavailable(\"x\")");
}

// Engines that record what happened to them.
struct Journal {
    std::vector<std::string> steps;
};

// Writes its channel to the shared journal when stopped. The journal is held by reference, so it
// must outlive the engine; the tests declare it before the audio that makes the engines.
class JournalEngine : public ProbeEngine {
public:
    JournalEngine(Journal& journal, int channel) : journal_(journal), channel_(channel) {}
    void stop() override { journal_.steps.push_back("stop " + std::to_string(channel_)); }

private:
    Journal& journal_;
    int channel_;
};

// Builds audio whose device list and failures are copies but whose journal is the caller's own.
// The failures map goes from channel to error text: {3, "B"} makes the engine on channel 3 report
// "B", and channels not in the map start without an error.
CommandLineAudio journalAudio(Journal& journal, std::vector<ListedAudioDevice> devices,
                              std::map<int, std::string> failures = {}) {
    CommandLineAudio audio;
    audio.devices = [devices] { return devices; };
    audio.startOutput = [&journal, failures](const ListedAudioDevice& device, int channel,
                                             std::function<void(std::string)> onFailure) -> std::unique_ptr<ProbeEngine> {
        journal.steps.push_back("start " + device.uid + " " + std::to_string(channel));
        // The failure is reported through the callback while the engine is still starting, and the
        // engine is returned all the same. An engine that refuses to start throws instead, which a
        // later test covers.
        if (auto found = failures.find(channel); found != failures.end()) onFailure(found->second);
        return std::make_unique<JournalEngine>(journal, channel);
    };
    return audio;
}

TEST(ProbeRoutingTest, PassStartsFourEnginesPausesAndStopsThemInOrder) {
    Journal journal;
    std::ostringstream out;
    // The pause is a callback that only notes its length, so the test does not really wait and the
    // journal shows that the pause falls between the last start and the first stop. CI-Mic comes
    // first in the list to show that the device is not chosen by position.
    const int status = probeRouting(journalAudio(journal, {{1, "ci_mic", "CI-Mic", 1, 0}, virtualDevice}), out,
                                    [&](int milliseconds) { journal.steps.push_back("pause " + std::to_string(milliseconds)); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.str(), "PASS: 4 motores de saída silenciosos na interface virtual, OUT 1–4; sem captura nem sinal de teste.\n");
    const std::string uid(probeDeviceUID);
    EXPECT_EQ(journal.steps, (std::vector<std::string>{"start " + uid + " 1", "start " + uid + " 2", "start " + uid + " 3",
                                                       "start " + uid + " 4", "pause 600", "stop 1", "stop 2", "stop 3",
                                                       "stop 4"}));
}

TEST(ProbeRoutingTest, FailLines) {
    struct Case {
        const char* what;
        std::vector<ListedAudioDevice> devices;
        std::map<int, std::string> failures;
        std::string line;
    };
    // Another device being present does not help: the message is the same as with no device at
    // all. In the last case channel 1 reports "A" and channel 3 reports "B", and both texts end up
    // in one line, joined by "; ".
    const std::vector<Case> cases = {
        {"no device", {}, {}, "FAIL: unavailable(\"Dispositivo virtual de teste ausente.\")\n"},
        {"another device", {{1, "ci_speaker", "CI-Speaker", 0, 2}}, {}, "FAIL: unavailable(\"Dispositivo virtual de teste ausente.\")\n"},
        {"two engines fail", {virtualDevice}, {{3, "B"}, {1, "A"}}, "FAIL: unavailable(\"A; B\")\n"},
    };
    for (const auto& c : cases) {
        Journal journal;
        std::ostringstream out;
        EXPECT_EQ(probeRouting(journalAudio(journal, c.devices, c.failures), out, [](int) {}), 1) << c.what;
        EXPECT_EQ(out.str(), c.line) << c.what;
    }
}

TEST(ProbeRoutingTest, AnEngineThatDoesNotStartFailsWithItsError) {
    Journal journal;
    auto audio = journalAudio(journal, {virtualDevice});
    // A copy of the original function, taken before it is replaced. Calling audio.startOutput from
    // inside the new one would call itself without end.
    auto start = audio.startOutput;
    audio.startOutput = [start](const ListedAudioDevice& device, int channel, std::function<void(std::string)> onFailure) {
        if (channel == 2) throw ProbeFailure(audioErrorText("Saída 2 recusada."));
        return start(device, channel, std::move(onFailure));
    };
    std::ostringstream out;
    EXPECT_EQ(probeRouting(audio, out, [](int) {}), 1);
    EXPECT_EQ(out.str(), "FAIL: unavailable(\"Saída 2 recusada.\")\n");
    // Channel 1 was already running when channel 2 threw, so it must still be stopped, and nothing
    // may start after that.
    EXPECT_EQ(journal.steps.back(), "stop 1");
}

// The built executables, as a user runs them: no display, nothing but standard output.
struct ProgramRun {
    // Stays -1 when the program crashes, is killed or runs out of time, so it cannot be mistaken
    // for the 0 or 1 the tests expect.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program to its end without a display and returns what it printed. The home folder is
// declared before the process, so it is removed only after the process object is gone. An empty
// fakeAudio adds no VELTRANO_FAKE_AUDIO to the environment.
ProgramRun runProgram(const QString& program, const QStringList& arguments, const QString& fakeAudio = {}) {
    QTemporaryDir home;
    QProcess process;
    // Read anew on each call, so a variable the test sets with qputenv beforehand reaches the
    // child.
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    // A start that went past the modes would create a model: its files would land here.
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    if (!fakeAudio.isEmpty()) environment.insert("VELTRANO_FAKE_AUDIO", fakeAudio);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ProgramRun run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        // Waits for the killed child to be gone before the process object is destroyed. The run
        // goes back with status -1 and empty texts.
        process.waitForFinished();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    // The audio client library keeps its own cookie under the configuration folder: look for ours.
    EXPECT_FALSE(QFileInfo::exists(home.filePath("config/br.com.tolv.veltrano.conf"))) << "settings were touched";
    EXPECT_FALSE(QDir(home.filePath("data")).exists()) << "application data were touched";
    return run;
}

TEST(CommandLineProcessTest, ModesOfTheEntryWithStandInDevices) {
    struct Case {
        QStringList arguments;
        QString audio;
        int status;
        std::string out;
    };
    const std::string pass = "PASS: 4 motores de saída silenciosos na interface virtual, OUT 1–4; sem captura nem sinal de teste.\n";
    const std::string missing = "FAIL: unavailable(\"Dispositivo virtual de teste ausente.\")\n";
    const std::string listing = "CI-Mic: 1 IN / 0 OUT [ci_mic]\n"
                                "Pro Tools Audio Bridge 16: 2 IN / 16 OUT [Pro_Tools_Audio_Bridge_16_UID]\n";
    // An empty listing is a success with no output, while the probe without its device fails with
    // status 1. The "render" lines show the path and the editor flag as parsed: "--render-preview
    // --editor" gives the path "--editor" and editor=1.
    const std::vector<Case> cases = {
        {{"--list-audio"}, "virtual", 0, listing},
        {{"--list-audio"}, "none", 0, ""},
        {{"--probe-routing"}, "virtual", 0, pass},
        {{"--probe-routing"}, "none", 1, missing},
        {{"--probe-routing"}, "failing", 1, "FAIL: unavailable(\"canal 2 falhou; canal 4 falhou\")\n"},
        {{"--probe-routing"}, "refusing", 1, "FAIL: unavailable(\"Saída 3 recusada.\")\n"},
        {{"--list-audio", "--probe-routing"}, "none", 1, missing},
        {{"--render-preview", "a.png", "--list-audio"}, "virtual", 0, listing},
        {{"--render-preview", "--editor"}, "virtual", 0, "render --editor editor=1\n"},
        {{"--editor", "--render-preview", "tela.png", "--check-route-delete"}, "virtual", 0, "render tela.png editor=1\n"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = runProgram(MODES_FIXTURE, c.arguments, c.audio);
        EXPECT_EQ(run.status, c.status) << c.arguments.join(' ').toStdString() << "\n" << run.err;
        EXPECT_EQ(run.out, c.out) << c.arguments.join(' ').toStdString();
    }
}

// The executable itself against the audio server the test command starts: its devices listed in
// the exact format, the self-test passing on the 16-channel sink, and failing with the exact line
// where the server (and so the sink) cannot be reached.
TEST(CommandLineProcessTest, TheApplicationRunsTheAudioModesOnTheAudioServer) {
    // A missing server fails the test here instead of skipping it, so a run without audio cannot
    // pass unnoticed.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        << "the virtual audio device is missing: start it with scripts/services.sh (services_start_audio)"
           " and export PULSE_SERVER";

    const ProgramRun listing = runProgram(VELTRANO_EXECUTABLE, {"--list-audio"});
    EXPECT_EQ(listing.status, 0) << listing.err;
    EXPECT_NE(listing.out.find("Pro Tools Audio Bridge 16: 0 IN / 16 OUT [Pro_Tools_Audio_Bridge_16_UID]\n"),
              std::string::npos)
        << listing.out;
    // Matching starts after the input count, so only the two outputs and the identifier are fixed.
    EXPECT_NE(listing.out.find(" IN / 2 OUT [ci_speaker]\n"), std::string::npos) << listing.out;

    const ProgramRun probe = runProgram(VELTRANO_EXECUTABLE, {"--probe-routing"});
    EXPECT_EQ(probe.status, 0) << probe.err;
    EXPECT_EQ(probe.out, std::string(probePassLine) + "\n");

    const QByteArray server = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/veltrano-no-audio-server");
    const ProgramRun missing = runProgram(VELTRANO_EXECUTABLE, {"--probe-routing"});
    // Put back before the checks, so later tests in this process find the real server again
    // whatever the outcome.
    qputenv("PULSE_SERVER", server);
    EXPECT_EQ(missing.status, 1) << missing.err;
    EXPECT_EQ(missing.out, "FAIL: unavailable(\"Dispositivo virtual de teste ausente.\")\n");
}

}  // namespace
