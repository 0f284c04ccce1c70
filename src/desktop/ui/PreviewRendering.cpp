#include "ui/PreviewRendering.h"

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "admin/ConfigurationEditor.h"
#include "admin/QRCodeSheet.h"
#include "app/VeltranoModel.h"
#include "protocol/ApplicationIdentifier.h"
#include "style/Palette.h"
#include "style/SoftStyle.h"
#include "ui/ContentView.h"
#include "ui/WindowTabs.h"

namespace veltrano {

namespace {

constexpr int settleMilliseconds = 150;

bool has(const std::vector<std::string>& arguments, const char* flag) {
    return std::find(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(), flag) != arguments.end();
}

void runEventsFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

bool inPreviewMode() {
    if (!QCoreApplication::instance()) return false;
    const QStringList arguments = QCoreApplication::arguments();
    return arguments.mid(1).contains(QStringLiteral("--render-preview"));
}

namespace PreviewRendering {

CentralConfiguration sampleConfiguration() {
    CentralConfiguration configuration = CentralConfiguration::empty();
    configuration.name = "Estúdio principal";
    configuration.groupNames = std::vector<std::string>{"Direção", "Câmeras", "Produção", "Áudio", "Iluminação", "Palco", "Externa"};
    configuration.abbreviations =
        std::map<std::string, std::string>{{"Direção", "DIR"}, {"Câmeras", "CAM"}, {"Produção", "PROD"}, {"Iluminação", "LUZ"}};
    configuration.channelSets = std::vector<ChannelSet>{
        {"Estúdio", {"Direção", "Câmeras", "Produção", "Áudio", "Iluminação", ""}},
        {"Externa", {"Externa", "Palco", "", "", "", ""}},
    };
    configuration.accounts = {Account::named("Operador"), Account::named("Câmera 1"), Account::named("Produção")};
    const auto channels = configuration.allGroups();
    for (auto& account : configuration.accounts) {
        for (const auto& channel : channels) account.groups[channel] = Membership{true, true};
        account.directTargets.clear();
        for (const auto& other : configuration.accounts) {
            if (other.id != account.id) account.directTargets.push_back(other.id);
        }
    }
    return configuration;
}

void applySample(VeltranoModel& model, const CentralConfiguration& configuration, const std::vector<std::string>& arguments) {
    model.setConfiguration(configuration);
    model.setConnected(true);
    model.setServerName("Estúdio principal");
    Invitation invitation(sessionHost, samplePort, "Operador", "", std::nullopt);
    model.setInvitation(invitation);
    model.setHost(sessionHost);
    model.setPermissions(configuration.accounts.front().groups);
    model.setSupportsChannelLevels(true);

    model.configPreviewFrom(configuration);
    // The profile the sample stands for, wherever the model has not set it itself.
    if (model.displayName().empty()) model.setDisplayName("Diretor");
    if (model.displayNames().empty()) model.setDisplayNames({{"Câmera 1", "Câmera 1 · Grua"}});
    if (model.abbreviations().empty() && configuration.abbreviations) model.setAbbreviations(*configuration.abbreviations);
    if (!model.isAdmin()) model.setIsAdmin(true);
    if (model.pages().empty()) {
        std::set<std::string> permitted;
        for (const auto& [channel, rights] : model.permissions()) {
            if (rights.listen || rights.talk) permitted.insert(channel);
        }
        model.setPages(ChannelSet::pages(configuration.channelSets, permitted));
    }

    auto levels = model.audioLevels();
    levels.priorityChannel = "Direção";
    model.setAudioLevels(levels);
    model.setSelectedGroups({"Direção", "Câmeras"});
    model.setListening(TextSet{"Direção", "Câmeras", "Áudio"});
    model.setDirectUsers({"Câmera 1", "Produção"});
    model.setOnline({"Câmera 1", "Produção"});
    model.setLastSpeaker("Câmera 1");
    model.setSpeakingUsers({"Câmera 1"});
    model.setStatus(sampleStatus);

    if (has(arguments, "--priority")) {
        model.setPriorityActive(true);
        model.setLastSpeaker("Diretor");
    }
    if (has(arguments, "--login")) {
        model.setConnected(false);
        model.setInvitation(std::nullopt);
        model.setPermissions({});
        model.setStatus(loginStatus);
    }

    HardwareRoute group;
    group.kind = "group";
    group.target = "Câmeras";
    group.deviceUID = routeDevice;
    group.input = 1;
    group.output = 1;
    HardwareRoute user = group;
    user.id = HardwareRoute::newId();
    user.kind = "user";
    user.target = "Câmera 1";
    user.input = 2;
    user.output = 2;
    HardwareRoute program = group;
    program.id = HardwareRoute::newId();
    program.kind = "program";
    program.target = "PGM";
    program.input = 3;
    program.output = 0;
    model.setHardwareRoutes({group, user, program});
}

int tabFor(const std::vector<std::string>& arguments, AppRole role) {
    const std::pair<const char*, int> switches[] = {
        {"--users", tabs::users},   {"--client-audio", tabs::clientAudio}, {"--levels", tabs::levels},
        {"--network", tabs::network}, {"--hardware", tabs::bridges},       {"--controls", tabs::controls},
    };
    for (const auto& [flag, tab] : switches) {
        if (has(arguments, flag)) return tab;
    }
    return role == AppRole::server ? tabs::central : tabs::conversation;
}

QSize imageSize(bool editor) { return editor ? QSize(940, 680) : QSize(1040, 880); }

std::unique_ptr<QWidget> qrSample(QSize size) {
    const auto configuration = sampleConfiguration();
    const auto account = std::find_if(configuration.accounts.begin(), configuration.accounts.end(),
                                      [](const Account& candidate) { return candidate.id == qrUser; });
    std::string link;
    try {
        link = InvitationLink::url(Invitation(qrHost, samplePort, qrUser, account->key, std::nullopt));
    } catch (const std::exception&) {
        return nullptr;  // no link: the screen the other switches ask for
    }
    auto frame = std::make_unique<QWidget>();
    QPalette palette = frame->palette();
    palette.setColor(QPalette::Window, colors::panel());
    frame->setPalette(palette);
    frame->setAutoFillBackground(true);
    frame->setFixedSize(size);
    auto* centre = new QVBoxLayout(frame.get());
    centre->addWidget(new QRCodeSheet(qrUser, link, [] {}, frame.get()), 0, Qt::AlignCenter);
    return frame;
}

QImage draw(bool editor, const std::vector<std::string>& arguments, AppRole role) {
    // A store, a log and a keychain item of the run's own: nothing the user keeps is touched.
    QTemporaryDir privateFolder;
    if (!privateFolder.isValid()) throw PreviewFailure("Cannot render preview");
    const QString store = privateFolder.filePath(QString::fromUtf8(applicationIdentifier.data(), int(applicationIdentifier.size())) +
                                                 QStringLiteral(".visual-preview.conf"));
    Diagnostics diagnostics(privateFolder.filePath(QStringLiteral("diagnostic.log")).toStdString());
    VeltranoModel model(role, std::make_unique<Settings>(store), diagnostics, "invitation.visual-preview");
    applySample(model, sampleConfiguration(), arguments);

    WindowParts parts = standardParts();
    const QSize size = imageSize(editor);
    std::unique_ptr<QWidget> content;
    if (has(arguments, "--qr")) content = qrSample(size);
    if (!content && editor) content = std::make_unique<ConfigurationEditor>(sampleConfiguration(), ConfigurationEditor::OnSave());
    if (!content) {
        const int tab = startingTab(role, tabFor(arguments, role));
        // The window follows the model's tab once shown, wherever it is drawn.
        model.setNavigationTab(tab);
        content = std::make_unique<ContentView>(model, tab, parts);
    }
    content->setFixedSize(size);
    content->show();
    runEventsFor(settleMilliseconds);
    if (auto* view = dynamic_cast<ContentView*>(content.get())) view->flush();
    QCoreApplication::processEvents();
    const QImage image = content->grab().toImage();
    if (image.isNull() || image.size() != size) throw PreviewFailure("Cannot render preview");
    return image;
}

void render(const std::string& path, bool editor, const std::vector<std::string>& arguments) {
    // No display is needed or used, whatever the environment offers.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::vector<std::string> kept = arguments.empty() ? std::vector<std::string>{"veltrano"} : arguments;
    std::vector<char*> argv;
    for (auto& argument : kept) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(kept.size());
    QApplication application(argc, argv.data());
    installSoftStyles();

    const QImage image = draw(editor, arguments, currentRole());
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) throw PreviewFailure("Cannot encode preview");

    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly) || file.write(encoded) != encoded.size() || !file.commit()) {
        throw PreviewFailure("Cannot save preview: " + file.errorString().toStdString());
    }
}

}  // namespace PreviewRendering

}  // namespace veltrano
