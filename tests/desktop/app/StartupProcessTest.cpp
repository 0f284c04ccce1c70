// The restore as a user meets it: the real application (each role's copy) started without a display
// in a home of its own, against centrals on 127.0.0.1. Each case runs in a child of this test on a
// private session bus and keyring, so the saved invitation is written under its real name.

#include <gtest/gtest.h>

#include <QTcpServer>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "app/AppRole.h"
#include "audio/AudioError.h"
#include "audio/AudioIO.h"
#include "app/Settings.h"
#include "app/VeltranoModel.h"
#include "client/SavedAccess.h"
#include "desktop/app/PrivateKeyring.h"
#include "desktop/app/ModelFixture.h"
#include "desktop/audio/SilentAudioServer.h"
#include "network/ChildProcess.h"
#include "protocol/Base64.h"
#include "protocol/Frame.h"

using namespace veltrano;
using namespace veltrano::testing;
using namespace std::chrono_literals;

namespace {

// The child's own home (set up by runWithPrivateKeyring): the application finds its settings, its
// remembered central and its keychain there.
std::filesystem::path configFolder() { return qEnvironmentVariable("XDG_CONFIG_HOME").toStdString(); }
std::filesystem::path dataFolder() { return qEnvironmentVariable("XDG_DATA_HOME").toStdString(); }
QString settingsFile() { return QString::fromStdString((configFolder() / "br.com.tolv.veltrano.conf").string()); }

bool listening(std::uint16_t port) {
    QTcpServer probe;
    return !probe.listen(QHostAddress::Any, port);
}

CentralConfiguration studio() {
    CentralConfiguration setup = CentralConfiguration::empty();
    setup.name = "Estúdio";
    setup.port = freeCentralPort();
    setup.accounts = {account("ana", {{"Palco", both}}), account("bia", {{"Palco", listenOnly}})};
    return setup;
}

void rememberCentral(const CentralConfiguration& setup) {
    const auto file = dataFolder() / "TOLV VELTRANO Servidor" / "central-auto.json";
    std::filesystem::create_directories(file.parent_path());
    saveConfiguration(setup, file);
}

void saveInvitationFor(const RunningCentral& central, const std::string& user) {
    SavedAccess::saveValue(Invitation("127.0.0.1", central.port(), user, central.accountOf(user).key, std::nullopt),
                           SavedAccess::invitationName);
}

// The application of `role` with `arguments`, offscreen; stopped when it goes out of scope.
class Application {
public:
    // In the data folder, which is this test program's own: tests running side by side never take
    // each other's image (or output) for their own.
    Application(AppRole role, const QStringList& arguments)
        : screenshot_(removed(dataFolder() / "janela.png")),
          process_((std::filesystem::path(VELTRANO_ROLES) / toString(role) / "veltrano").string(), list(arguments),
                   {.environment = {"QT_QPA_PLATFORM=offscreen", "VELTRANO_SCREENSHOT=" + screenshot_},
                    .outputFile = (dataFolder() / "output.txt").string()}) {
        EXPECT_TRUE(process_.started()) << process_.error();
    }
    ~Application() {
        process_.signal(SIGTERM);
        process_.waitForExit(30s);  // else killed with its ChildProcess
    }

    // The main window is up (its image was written), and the process still runs.
    bool windowShown() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!std::filesystem::exists(screenshot_) && std::chrono::steady_clock::now() < deadline &&
               !process_.waitForExit(100ms)) {
        }
        return std::filesystem::exists(screenshot_) && process_.running();
    }

    void signal(int number) { process_.signal(number); }

    std::optional<int> exitStatus(std::chrono::milliseconds limit = 60s) {
        if (!process_.waitForExit(limit) || !process_.exitedNormally()) return std::nullopt;
        return process_.exitCode();
    }

    std::string output() {
        const auto file = dataFolder() / "output.txt";
        return std::filesystem::exists(file) ? readFile(file, 1 << 20) : std::string();
    }

private:
    static std::string removed(const std::filesystem::path& file) {
        std::filesystem::remove(file);
        return file.string();
    }

    static std::vector<std::string> list(const QStringList& arguments) {
        std::vector<std::string> out;
        for (const auto& argument : arguments) out.push_back(argument.toStdString());
        return out;
    }

    std::string screenshot_;
    ChildProcess process_;
};

// Lets the application run on for a while with the test's centrals served.
void keepRunning(std::chrono::milliseconds time) { runUntil([] { return false; }, time); }

// ---- The cases, each run in a child with a private keyring ----

TEST(StartupProcessCase, DISABLED_RememberedCentralStartsAndAcceptsALogin) {
    const auto setup = studio();
    rememberCentral(setup);
    Application application(AppRole::server, {});
    ASSERT_TRUE(application.windowShown()) << application.output();
    std::shared_ptr<Wire> bia;
    EXPECT_TRUE(runUntil([&] { return (bia = joinCentral(setup.port, setup.accounts[1])) != nullptr; }, patience))
        << application.output();
    EXPECT_TRUE(Settings(settingsFile()).boolean(Settings::migration, false));
}

TEST(StartupProcessCase, DISABLED_NeitherSwitchStartsNothing) {
    RunningCentral joined(studio());
    saveInvitationFor(joined, "ana");
    const auto setup = studio();
    rememberCentral(setup);
    {
        Settings settings(settingsFile());
        settings.setBoolean(Settings::startCentralOnOpen, false);
        settings.setBoolean(Settings::autoConnect, false);
    }
    Application application(AppRole::combined, {});
    ASSERT_TRUE(application.windowShown()) << application.output();
    keepRunning(3s);
    EXPECT_FALSE(listening(setup.port));
    EXPECT_FALSE(joined.log.contains("ana conectado."));
}

TEST(StartupProcessCase, DISABLED_TheDeviceListRestoresNothing) {
    RunningCentral joined(studio());
    saveInvitationFor(joined, "ana");
    const auto setup = studio();
    rememberCentral(setup);
    Settings(settingsFile()).setBoolean(Settings::autoConnect, true);
    Application application(AppRole::combined, {"--list-audio"});
    EXPECT_EQ(application.exitStatus(), 0) << application.output();
    keepRunning(1s);
    EXPECT_FALSE(joined.log.contains("ana conectado."));
    // No model was made: no migration, no central.
    EXPECT_FALSE(Settings(settingsFile()).contains(Settings::migration));
    EXPECT_FALSE(listening(setup.port));
}

// "--render-preview" without its path runs the application itself: its model is made, but restores
// nothing.
TEST(StartupProcessCase, DISABLED_ThePreviewSwitchRestoresNothing) {
    RunningCentral joined(studio());
    saveInvitationFor(joined, "ana");
    const auto setup = studio();
    rememberCentral(setup);
    Settings(settingsFile()).setBoolean(Settings::autoConnect, true);
    Application application(AppRole::combined, {"--render-preview"});
    ASSERT_TRUE(application.windowShown()) << application.output();
    EXPECT_TRUE(runUntil([] { return Settings(settingsFile()).boolean(Settings::migration, false); }, patience));
    keepRunning(3s);
    EXPECT_FALSE(listening(setup.port));
    EXPECT_FALSE(joined.log.contains("ana conectado."));
}

TEST(StartupProcessCase, DISABLED_SavedInvitationWithAutomaticConnectionJoins) {
    RunningCentral central(studio());
    saveInvitationFor(central, "bia");
    Settings(settingsFile()).setBoolean(Settings::autoConnect, true);
    Application application(AppRole::client, {});
    EXPECT_TRUE(central.log.waitFor("bia conectado.", patience)) << application.output();
}

// An audio server that took the connection and went silent: the window comes up at once, and the
// automatic join with chosen devices fails with the server's text, not a missing device's.
TEST(StartupProcessCase, DISABLED_ASilentAudioServerHoldsNeitherTheWindowNorTheJoin) {
    {
        Settings settings(settingsFile());
        settings.setBoolean(Settings::autoConnect, true);
        settings.setText(Settings::inputDevice, "ci_mic");
        settings.setText(Settings::outputDevice, "ci_speaker");
    }
    // The same start with the audio server answering: how long this machine takes now to bring the
    // window up.
    std::chrono::steady_clock::duration reference{};
    {
        RunningCentral answering(studio());
        saveInvitationFor(answering, "bia");
        const auto began = std::chrono::steady_clock::now();
        Application application(AppRole::client, {});
        ASSERT_TRUE(application.windowShown()) << application.output();
        reference = std::chrono::steady_clock::now() - began;
    }
    // Waiting for libpulse's own limit on a silent server (30 s), as the window used to, adds far
    // more than a second start as slow as the first and a margin.
    const auto bound = 2 * reference + 15s;
    const auto inMs = [](std::chrono::steady_clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };

    SilentAudioServer silent;
    ASSERT_TRUE(silent.ready());
    RunningCentral central(studio());
    saveInvitationFor(central, "bia");
    const auto began = std::chrono::steady_clock::now();
    Application application(AppRole::client, {});
    ASSERT_TRUE(application.windowShown()) << application.output();
    EXPECT_LT(std::chrono::steady_clock::now() - began, bound)
        << "the window took " << inMs(std::chrono::steady_clock::now() - began) << " ms, " << inMs(reference)
        << " ms with an audio server that answers";
    const auto log = dataFolder() / "Veltrano Local" / "diagnostic.log";
    const std::string expected = "Desconexão: " + std::string(audioServerSilentText);
    const auto logged = [&] { return std::filesystem::exists(log) ? readFile(log, 1 << 20) : std::string(); };
    // Should the failure not come, whether the join reached the central tells a join never begun
    // (the saved invitation not read) from one held on its way.
    EXPECT_TRUE(runUntil([&] { return logged().find(expected) != std::string::npos; }, patience))
        << logged() << "\ncentral: " << (central.log.contains("bia conectado.") ? "bia joined" : "bia never joined")
        << "\napplication: " << application.output();
    // The join gives up by the engine's own limit on the device list, not libpulse's.
    EXPECT_LT(std::chrono::steady_clock::now() - began, bound + AudioIO::startLimit)
        << "the join failed after " << inMs(std::chrono::steady_clock::now() - began) << " ms";
    EXPECT_TRUE(central.log.contains("bia conectado."));
}

// A signal (the desktop's logout, Ctrl+C in a terminal, a closed terminal) ends the application
// as its quit does: the central stops and tells the client joined to it, and the process exits
// with status 0.
TEST(StartupProcessCase, DISABLED_ASignalEndsTheApplicationAsItsQuitDoes) {
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::sigabbrev_np(number));
        const auto setup = studio();
        rememberCentral(setup);
        Application application(AppRole::server, {});
        ASSERT_TRUE(application.windowShown()) << application.output();
        const Account& bia = setup.accounts[1];
        std::unique_ptr<RawPeer> client;
        ASSERT_TRUE(runUntil([&] {
            client = std::make_unique<RawPeer>(setup.port, bia.id, base64Decode(bia.key).value());
            if (!client->isEncrypted()) return false;
            const Bytes login = encodeFrame(loginMessage(bia.id, bia.key));
            client->write(std::string(login.begin(), login.end()));
            const auto welcome = client->readMessages(1);
            return !welcome.empty() && welcome.front().type == "welcome";
        }, patience)) << application.output();

        application.signal(number);
        EXPECT_TRUE(client->endedByPeer()) << "the central vanished without telling its client";
        EXPECT_EQ(application.exitStatus(), 0) << application.output();
    }
}

// ---- What the test command runs ----

TEST(StartupProcessTest, RememberedCentralStartsAndAcceptsALogin) {
    runWithPrivateKeyring("StartupProcessCase.DISABLED_RememberedCentralStartsAndAcceptsALogin");
}
TEST(StartupProcessTest, NeitherSwitchStartsNothing) {
    runWithPrivateKeyring("StartupProcessCase.DISABLED_NeitherSwitchStartsNothing");
}
TEST(StartupProcessTest, TheDeviceListRestoresNothing) {
    runWithPrivateKeyring("StartupProcessCase.DISABLED_TheDeviceListRestoresNothing");
}
TEST(StartupProcessTest, ThePreviewSwitchRestoresNothing) {
    runWithPrivateKeyring("StartupProcessCase.DISABLED_ThePreviewSwitchRestoresNothing");
}
TEST(StartupProcessTest, ASilentAudioServerHoldsNeitherTheWindowNorTheJoin) {
    runWithPrivateKeyring("StartupProcessCase.DISABLED_ASilentAudioServerHoldsNeitherTheWindowNorTheJoin");
}
TEST(StartupProcessTest, ASignalEndsTheApplicationAsItsQuitDoes) {
    runWithPrivateKeyring("StartupProcessCase.DISABLED_ASignalEndsTheApplicationAsItsQuitDoes");
}
TEST(StartupProcessTest, SavedInvitationWithAutomaticConnectionJoins) {
    runWithPrivateKeyring("StartupProcessCase.DISABLED_SavedInvitationWithAutomaticConnectionJoins");
}

}  // namespace
