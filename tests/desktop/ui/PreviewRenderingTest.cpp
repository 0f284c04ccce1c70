#include "WidgetTesting.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include "ui/PreviewRendering.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

const std::string roles = VELTRANO_ROLES;

std::vector<std::string> previewArguments(std::initializer_list<const char*> switches) {
    std::vector<std::string> arguments{"veltrano", "--render-preview", "tela.png"};
    for (const char* flag : switches) arguments.emplace_back(flag);
    return arguments;
}

struct ProgramRun {
    int status = -1;
    std::string err;
};

// The application as the operator runs it, with every user folder of its own.
ProgramRun runApplication(const std::string& role, const QStringList& arguments, const QTemporaryDir& home) {
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QT_QPA_PLATFORM");
    environment.remove("DISPLAY");
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    environment.insert("XDG_RUNTIME_DIR", home.path());
    process.setProcessEnvironment(environment);
    process.start(QString::fromStdString(roles + "/" + role + "/veltrano"), arguments);
    ProgramRun run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.err = process.readAllStandardError().toStdString();
    return run;
}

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
    ASSERT_EQ(sample->pages().size(), 2u);
    EXPECT_EQ(sample->pages()[0].name, "Estúdio");
    EXPECT_EQ(sample->selectedGroups(), (TextSet{"Direção", "Câmeras"}));
    EXPECT_EQ(sample->audioLevels().priorityChannel, "Direção");
    EXPECT_EQ(sample->lastSpeaker(), "Câmera 1");
    EXPECT_EQ(sample->status(), PreviewRendering::sampleStatus);
    ASSERT_EQ(sample->hardwareRoutes().size(), 3u);
    EXPECT_EQ(sample->hardwareRoutes()[2].kind, "program");
    EXPECT_FALSE(sample->priorityActive());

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
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"veltrano", "--render-preview", "x.png"};
        arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
        EXPECT_EQ(PreviewRendering::tabFor(arguments, c.role), c.tab);
    }
    // The switches are looked for after the program name only.
    EXPECT_EQ(PreviewRendering::tabFor({"--users"}, AppRole::client), 0);
    EXPECT_EQ(PreviewRendering::imageSize(false), QSize(1040, 880));
    EXPECT_EQ(PreviewRendering::imageSize(true), QSize(940, 680));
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
    EXPECT_NEAR(corner.redF(), 0.035, 0.01);
    EXPECT_NEAR(corner.blueF(), 0.08, 0.01);
}

TEST_F(PreviewRenderingTest, DrawsTheLevelsClientAudioAndCentralScreens) {
    const QImage console = PreviewRendering::draw(false, previewArguments({}), AppRole::client);
    const QImage levels = PreviewRendering::draw(false, previewArguments({"--levels"}), AppRole::client);
    const QImage audio = PreviewRendering::draw(false, previewArguments({"--client-audio"}), AppRole::combined);
    const QImage central = PreviewRendering::draw(false, previewArguments({}), AppRole::server);
    const QImage screens[] = {console, levels, audio, central};
    for (std::size_t one = 0; one < std::size(screens); ++one) {
        EXPECT_EQ(screens[one].size(), QSize(1040, 880)) << one;
        for (std::size_t other = one + 1; other < std::size(screens); ++other) EXPECT_NE(screens[one], screens[other]) << one << other;
    }
}

TEST(PreviewRenderingProcessTest, TheApplicationWritesEachScreenWithoutTouchingTheUsersSettings) {
    QTemporaryDir home;
    const QString path = home.filePath("tela.png");
    {
        QFile existing(path);
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("not an image");
    }
    for (const QStringList& switches : {QStringList{}, QStringList{"--login"}, QStringList{"--priority"}, QStringList{"--levels"},
                                        QStringList{"--client-audio"}}) {
        const ProgramRun run = runApplication("client", QStringList({"--render-preview", path}) + switches, home);
        EXPECT_EQ(run.status, 0) << run.err;
        const QImage image(path);
        EXPECT_EQ(image.size(), QSize(1040, 880)) << switches.join(' ').toStdString();
    }
    const ProgramRun server = runApplication("server", {"--render-preview", path}, home);
    EXPECT_EQ(server.status, 0) << server.err;
    EXPECT_EQ(QImage(path).size(), QSize(1040, 880));

    // Nothing of the user's: no settings file, no log, no other file beside the image.
    // (The audio server's client library may leave its own runtime link under config/pulse.)
    QStringList written = QDir(home.filePath("config")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    written.removeAll("pulse");
    EXPECT_EQ(written, QStringList{}) << "settings written";
    EXPECT_FALSE(QDir(home.filePath("data")).exists()) << "data written";
    EXPECT_EQ(QDir(home.path()).entryList(QDir::Files), QStringList{"tela.png"});
}

TEST(PreviewRenderingProcessTest, AFileThatCannotBeWrittenFailsWithItsReason) {
    QTemporaryDir home;
    const ProgramRun run = runApplication("client", {"--render-preview", home.filePath("sem-pasta/tela.png")}, home);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Cannot save preview: "), std::string::npos) << run.err;
}

}  // namespace

int main(int argc, char** argv) { return runViewTests(argc, argv); }
