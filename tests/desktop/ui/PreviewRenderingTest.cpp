/*
 * Checks the preview renderer at two levels: by calling its functions inside the test process, and
 * by starting the built application as a child process. The in-process tests build an argument
 * list shaped like a command line and pass it to the functions that fill a model with sample data,
 * pick a tab or screen, draw an image or delete routes. The child-process tests then look at what
 * remains outside: exit status, printed lines, image sizes and files left in a temporary folder.
 * Both levels expect the same image sizes and the same line from the route deletion check, so a
 * change to either has to be made in several tests together.
 */
#include "WidgetTesting.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include <sstream>

#include "protocol/Invitation.h"
#include "ui/PreviewRendering.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

// Folder with one subfolder for each role, holding that role's `veltrano` executable. The script
// test passes the parent of this folder instead.
const std::string roles = VELTRANO_ROLES;

// Builds a full command line with the program name at index 0, because the switches are searched
// for after it. For example, `{"--login"}` becomes `veltrano`, `--render-preview`, `tela.png`,
// `--login`.
std::vector<std::string> previewArguments(std::initializer_list<const char*> switches) {
    std::vector<std::string> arguments{"veltrano", "--render-preview", "tela.png"};
    for (const char* flag : switches) arguments.emplace_back(flag);
    return arguments;
}

// A status of -1 means the program gave no exit code of its own: it did not start, ran out of time
// or crashed. The tests can therefore tell it from the 1 of a reported failure.
struct ProgramRun {
    int status = -1;
    std::string err;
};

// The application as the operator runs it, with every user folder of its own.
ProgramRun runApplication(const std::string& role, const QStringList& arguments, const QTemporaryDir& home) {
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    // The child inherits the test's environment, so the platform plugin and X display chosen for
    // the test are taken out. Otherwise they would decide how the application starts.
    environment.remove("QT_QPA_PLATFORM");
    environment.remove("DISPLAY");
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    environment.insert("XDG_RUNTIME_DIR", home.path());
    process.setProcessEnvironment(environment);
    process.start(QString::fromStdString(roles + "/" + role + "/veltrano"), arguments);
    ProgramRun run;
    // Also false when the program could not be started. The second wait lets the killed process
    // end before `process` is destroyed; the run returned keeps -1 and an empty `err`.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // Qt's exit code means something only after a normal exit, so a crash is turned into -1 here.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.err = process.readAllStandardError().toStdString();
    return run;
}

// Tests that need the `model()` helper use this fixture. The others are plain `TEST`s under
// different suite names, since GoogleTest does not allow both kinds in one suite.
class PreviewRenderingTest : public ViewTest {};

TEST_F(PreviewRenderingTest, TheSampleSessionAndItsSwitches) {
    auto sample = model(AppRole::client);
    PreviewRendering::applySample(*sample, PreviewRendering::sampleConfiguration(), previewArguments({}));
    EXPECT_TRUE(sample->connected());
    EXPECT_EQ(sample->serverName(), "Estúdio principal");
    ASSERT_TRUE(sample->invitation());
    EXPECT_EQ(sample->invitation()->user, "Operador");
    EXPECT_EQ(sample->invitation()->port, 49640);
    EXPECT_EQ(sample->permissions().size(), 7u);
    EXPECT_EQ(sample->displayName(), "Diretor");
    EXPECT_TRUE(sample->isAdmin());
    // Asserted rather than expected, because the next line indexes the list; the route count below
    // is asserted for the same reason.
    ASSERT_EQ(sample->pages().size(), 2u);
    EXPECT_EQ(sample->pages()[0].name, "Estúdio");
    EXPECT_EQ(sample->selectedGroups(), (TextSet{"Direção", "Câmeras"}));
    EXPECT_EQ(sample->audioLevels().priorityChannel, "Direção");
    EXPECT_EQ(sample->lastSpeaker(), "Câmera 1");
    EXPECT_EQ(sample->status(), PreviewRendering::sampleStatus);
    ASSERT_EQ(sample->hardwareRoutes().size(), 3u);
    EXPECT_EQ(sample->hardwareRoutes()[2].kind, "program");
    EXPECT_FALSE(sample->priorityActive());
    // A configured station: the routes' interface is in its device list with their channels, and
    // the central panel has a user chosen for its invitation.
    const auto* device = AudioHardware::find(sample->devices(), sample->hardwareRoutes()[0].deviceUID);
    ASSERT_NE(device, nullptr);
    // Equality is accepted, so a route may use a channel whose number equals the device's channel
    // count.
    for (const auto& route : sample->hardwareRoutes()) {
        EXPECT_EQ(route.deviceUID, device->uid);
        EXPECT_LE(route.input, device->inputs);
        EXPECT_LE(route.output, device->outputs);
    }
    EXPECT_EQ(sample->invitationUser(), PreviewRendering::qrUser);

    // Each set of switches gets a new model, so nothing from the sample applied before can carry
    // over.
    auto priority = model(AppRole::client);
    PreviewRendering::applySample(*priority, PreviewRendering::sampleConfiguration(), previewArguments({"--priority"}));
    EXPECT_TRUE(priority->priorityActive());
    EXPECT_EQ(priority->lastSpeaker(), "Diretor");

    auto login = model(AppRole::client);
    PreviewRendering::applySample(*login, PreviewRendering::sampleConfiguration(), previewArguments({"--login"}));
    EXPECT_FALSE(login->connected());
    EXPECT_FALSE(login->invitation());
    EXPECT_TRUE(login->permissions().empty());
    EXPECT_EQ(login->status(), PreviewRendering::loginStatus);
    // The sample configuration stays: the sign-in screen shows although a central is known.
    EXPECT_TRUE(login->configuration());
}

// Rows with two switches fix which one wins, and that does not depend on position: `--users` beats
// a later `--controls` (7), `--network` beats an earlier `--controls` (4), while `--controls`
// beats a later `--tally` (2). Without a tab switch the role decides: 1 for the server, 0 for the
// client and combined roles. `--login` and `--priority` leave the tab at 0.
TEST(PreviewRenderingTabsTest, TheTabTheSwitchesAskFor) {
    struct Case {
        std::vector<std::string> switches;
        AppRole role;
        int tab;
    };
    const Case cases[] = {
        {{}, AppRole::client, 0},
        {{}, AppRole::combined, 0},
        {{}, AppRole::server, 1},
        {{"--users", "--controls"}, AppRole::client, 7},
        {{"--controls", "--network"}, AppRole::combined, 4},
        {{"--levels"}, AppRole::combined, 5},
        {{"--client-audio"}, AppRole::client, 6},
        {{"--hardware"}, AppRole::server, 3},
        {{"--login", "--priority"}, AppRole::client, 0},
        {{"--tally"}, AppRole::server, 9},
        {{"--controls", "--tally"}, AppRole::combined, 2},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"veltrano", "--render-preview", "x.png"};
        arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
        EXPECT_EQ(PreviewRendering::tabFor(arguments, c.role), c.tab);
    }
    // The switches are looked for after the program name only.
    EXPECT_EQ(PreviewRendering::tabFor({"--users"}, AppRole::client), 0);
    EXPECT_EQ(PreviewRendering::imageSize(false), QSize(1040, 880));
    // `true` asks for the editor's size, which the script test expects of files ending in
    // `-editor.png`.
    EXPECT_EQ(PreviewRendering::imageSize(true), QSize(940, 680));
}

// The rows fix an order: the route deletion check comes before the QR sheet, the sheet before the
// editor, and the window is what remains. The check needs neither part, so it is chosen even with
// `bare`.
TEST(PreviewRenderingTabsTest, WhatARenderDraws) {
    WindowParts bare;
    WindowParts full;
    // These builders return no widget because the choice of screen depends on whether a builder is
    // set, not on what it makes.
    full.editor = [](VeltranoModel&, QWidget*) -> QWidget* { return nullptr; };
    full.qrSheet = [](const std::string&, const std::string&, std::function<void()>, QWidget*) -> QWidget* { return nullptr; };
    struct Case {
        std::vector<const char*> switches;
        bool editor;
        const WindowParts* parts;
        PreviewRendering::PreviewScreen screen;
    };
    const Case cases[] = {
        {{}, false, &full, PreviewRendering::PreviewScreen::window},
        {{"--levels"}, true, &full, PreviewRendering::PreviewScreen::editor},
        {{"--qr"}, true, &full, PreviewRendering::PreviewScreen::qrSheet},
        {{"--qr", "--check-route-delete"}, true, &full, PreviewRendering::PreviewScreen::routeDeleteCheck},
        // A build without the sheet or the editor draws the window instead.
        {{"--qr"}, true, &bare, PreviewRendering::PreviewScreen::window},
        {{"--qr"}, false, &bare, PreviewRendering::PreviewScreen::window},
        {{"--check-route-delete"}, false, &bare, PreviewRendering::PreviewScreen::routeDeleteCheck},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"veltrano", "--render-preview", "x.png"};
        arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
        EXPECT_EQ(PreviewRendering::screenFor(arguments, c.editor, *c.parts), c.screen);
    }
}

TEST(PreviewRenderingTabsTest, TheQRSampleIsCamera1AtItsOwnAddress) {
    const CentralConfiguration configuration = PreviewRendering::sampleConfiguration();
    const auto link = PreviewRendering::sampleLink(configuration);
    ASSERT_TRUE(link);
    // Decodes the link again, so the checks below cover what a reader of the QR code would get.
    const Invitation invitation = InvitationLink::invitation(*link);
    EXPECT_EQ(invitation.user, "Câmera 1");
    EXPECT_EQ(invitation.host, PreviewRendering::qrHost);
    EXPECT_NE(invitation.host, PreviewRendering::sessionHost);
    EXPECT_EQ(invitation.port, 49640);
    // Ties the sample to the order of the accounts: Câmera 1 has to stay at index 1, which is also
    // the one erased below.
    EXPECT_EQ(invitation.key, configuration.accounts[1].key);
    EXPECT_FALSE(invitation.relay);

    CentralConfiguration without = configuration;
    // With that account gone there is no link at all, rather than one for the account that moves
    // into its place.
    without.accounts.erase(without.accounts.begin() + 1);
    EXPECT_FALSE(PreviewRendering::sampleLink(without));
}

TEST_F(PreviewRenderingTest, TheRouteDeletionCheck) {
    auto sample = model(AppRole::server);
    PreviewRendering::applySample(*sample, PreviewRendering::sampleConfiguration(), previewArguments({}));
    std::ostringstream out;
    // The return value has the form of an exit status and the stream gets the single result line;
    // the process test below expects the same pair from the application.
    EXPECT_EQ(PreviewRendering::checkRouteDelete(*sample, out), 0);
    EXPECT_EQ(out.str(), "PASS: rotas apagadas sem travar.\n");
    EXPECT_TRUE(sample->hardwareRoutes().empty());

    // Routes of running bridges are not removed: the check says how many stayed.
    auto running = model(AppRole::server);
    PreviewRendering::applySample(*running, PreviewRendering::sampleConfiguration(), previewArguments({}));
    // Set after the sample is applied, so the three sample routes are already there when the check
    // tries to remove them.
    running->setBridgeRunning(true);
    std::ostringstream refused;
    EXPECT_EQ(PreviewRendering::checkRouteDelete(*running, refused), 1);
    EXPECT_EQ(refused.str(), "FAIL: rotas restantes 3\n");
}

TEST_F(PreviewRenderingTest, DrawsTheThreeConsoleScreens) {
    const QImage plain = PreviewRendering::draw(false, previewArguments({}), AppRole::client);
    const QImage login = PreviewRendering::draw(false, previewArguments({"--login"}), AppRole::client);
    const QImage priority = PreviewRendering::draw(false, previewArguments({"--priority"}), AppRole::client);
    for (const QImage* image : {&plain, &login, &priority}) EXPECT_EQ(image->size(), QSize(1040, 880));
    EXPECT_NE(plain, login);
    EXPECT_NE(plain, priority);
    // The window's own background in the bottom-right corner, far from the glow.
    const QColor corner = plain.pixelColor(1035, 875);
    // The tolerance allows for 8-bit colour: 0.035 is about 8.9 of 255, so red values from 7 to 11
    // pass, and for blue 18 to 22.
    EXPECT_NEAR(corner.redF(), 0.035, 0.01);
    EXPECT_NEAR(corner.blueF(), 0.08, 0.01);
}

TEST_F(PreviewRenderingTest, DrawsTheLevelsClientAudioAndCentralScreens) {
    const QImage console = PreviewRendering::draw(false, previewArguments({}), AppRole::client);
    const QImage levels = PreviewRendering::draw(false, previewArguments({"--levels"}), AppRole::client);
    const QImage audio = PreviewRendering::draw(false, previewArguments({"--client-audio"}), AppRole::combined);
    const QImage central = PreviewRendering::draw(false, previewArguments({}), AppRole::server);
    const QImage screens[] = {console, levels, audio, central};
    // Compares each pair once, six comparisons for four images; a failure prints both indexes,
    // such as `02` for console and audio.
    for (std::size_t one = 0; one < std::size(screens); ++one) {
        EXPECT_EQ(screens[one].size(), QSize(1040, 880)) << one;
        for (std::size_t other = one + 1; other < std::size(screens); ++other) EXPECT_NE(screens[one], screens[other]) << one << other;
    }
}

TEST(PreviewRenderingProcessTest, TheApplicationWritesEachScreenWithoutTouchingTheUsersSettings) {
    QTemporaryDir home;
    const QString path = home.filePath("tela.png");
    {
        // Puts unreadable content at the target path first, so the application has to replace an
        // existing file. The inner scope closes it before the first run.
        QFile existing(path);
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("not an image");
    }
    for (const QStringList& switches : {QStringList{}, QStringList{"--login"}, QStringList{"--priority"}, QStringList{"--levels"},
                                        QStringList{"--client-audio"}}) {
        const ProgramRun run = runApplication("client", QStringList({"--render-preview", path}) + switches, home);
        EXPECT_EQ(run.status, 0) << run.err;
        // A file that cannot be decoded gives a null image of size 0×0, so the size check also
        // proves that the image is readable.
        const QImage image(path);
        EXPECT_EQ(image.size(), QSize(1040, 880)) << switches.join(' ').toStdString();
    }
    const ProgramRun server = runApplication("server", {"--render-preview", path}, home);
    EXPECT_EQ(server.status, 0) << server.err;
    EXPECT_EQ(QImage(path).size(), QSize(1040, 880));

    // Nothing of the user's: no settings file, no log, no other file beside the image.
    // (The audio server's client library may leave its own runtime link under config/pulse.)
    QStringList written = QDir(home.filePath("config")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // A missing `config` folder gives an empty list too, so it passes like an empty one.
    written.removeAll("pulse");
    EXPECT_EQ(written, QStringList{}) << "settings written";
    EXPECT_FALSE(QDir(home.filePath("data")).exists()) << "data written";
    EXPECT_EQ(QDir(home.path()).entryList(QDir::Files), QStringList{"tela.png"});
}

TEST(PreviewRenderingProcessTest, TheRouteDeletionCheckAsTheApplicationRunsIt) {
    QTemporaryDir home;
    for (const char* role : {"server", "combined"}) {
        // Started directly instead of through `runApplication`, which keeps only the error output,
        // while the check prints its result on standard output.
        QProcess process;
        process.start(QString::fromStdString(roles + "/" + role + "/veltrano"),
                      {"--render-preview", home.filePath("nada.png"), "--check-route-delete"});
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << role;
        EXPECT_EQ(process.readAllStandardOutput().toStdString(), "PASS: rotas apagadas sem travar.\n") << role;
        EXPECT_FALSE(QFile::exists(home.filePath("nada.png"))) << "the check writes no image";
    }
}

// Every screen of every role, as the script renders them: each exits 0 with an image of its size.
TEST(PreviewRenderingProcessTest, RenderAllDrawsEveryScreen) {
    QTemporaryDir out;
    QProcess process;
    process.start(QStringLiteral("sh"), {QStringLiteral(RENDER_ALL), out.path(), QString::fromStdString(roles + "/..")});
    ASSERT_TRUE(process.waitForFinished(300000));
    const QString err = process.readAllStandardError();
    EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
    // The script's output is read line by line: a line ending in `.png` is taken as the path of an
    // image, and the others are passed over until the count of PASS lines at the end.
    const QStringList lines = QString(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    int images = 0;
    for (const QString& line : lines) {
        if (!line.endsWith(".png")) continue;
        ++images;
        const QSize expected = line.endsWith("-editor.png") ? QSize(940, 680) : QSize(1040, 880);
        EXPECT_EQ(QImage(line).size(), expected) << line.toStdString();
    }
    for (const char* screen : {"client-controls.png", "client-network.png", "server-network.png", "server-hardware.png",
                               "server-tally.png", "combined-network.png", "combined-editor.png"}) {
        // `filter` matches substrings, so full paths are found by file name; exactly one match
        // rules out both a missing and a repeated screen.
        EXPECT_EQ(lines.filter(QString::fromUtf8(screen)).size(), 1) << screen;
    }
    // Without this, output that names no image would pass the size loop unchecked.
    EXPECT_GT(images, 0);
    EXPECT_EQ(lines.filter("PASS: rotas apagadas sem travar.").size(), 2) << lines.join('\n').toStdString();
}

TEST(PreviewRenderingProcessTest, AFileThatCannotBeWrittenFailsWithItsReason) {
    QTemporaryDir home;
    // The folder `sem-pasta` is never created, so saving there has to fail.
    const ProgramRun run = runApplication("client", {"--render-preview", home.filePath("sem-pasta/tela.png")}, home);
    EXPECT_EQ(run.status, 1);
    // Only the start of the message is compared, as the reason after it may vary.
    EXPECT_NE(run.err.find("Cannot save preview: "), std::string::npos) << run.err;
}

}  // namespace
