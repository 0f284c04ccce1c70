/*
 * Fills a model with fixed sample data, shows one screen of it offscreen and saves the picture as
 * a PNG. render() creates the application object, then either runs the route deletion check or
 * calls draw(), which builds a private model, picks the screen from the switches, lets it settle
 * and grabs it. Both ways go through applySample(), so they start from the same session and
 * routes. Failures of drawing and saving travel as PreviewFailure, while the check reports through
 * a line and an exit status.
 */
#include "ui/PreviewRendering.h"

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <QLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "admin/ConfigurationEditor.h"
#include "admin/QRCodeSheet.h"
#include "admin/HardwareSettingsView.h"
#include "app/ModelWatch.h"
#include "app/VeltranoModel.h"
#include "style/Palette.h"
#include "protocol/ApplicationIdentifier.h"
#include "style/Palette.h"
#include "style/SoftStyle.h"
#include "ui/ContentView.h"
#include "ui/WindowTabs.h"

namespace veltrano {

namespace {

constexpr int settleMilliseconds = 150;
constexpr int routeCheckMilliseconds = 200;
constexpr QSize routeCheckSize(1000, 800);

// The first argument is the program's name and is passed over; the test for an empty list keeps
// the start from going past the end.
bool has(const std::vector<std::string>& arguments, const char* flag) {
    return std::find(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(), flag) != arguments.end();
}

// Waits while still delivering events, so timers and queued updates run during the pause; a plain
// sleep would hold them back.
void runEventsFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

// Without an application object there are no arguments to read, and the answer is false. The
// switch has to match a whole argument.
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
    // The channels are asked for once the names and sets are filled in. Each account then gets
    // both rights on each channel and the other two accounts as direct targets, not itself.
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

// The sample routes find this interface by its uid, and its 16 channels cover the highest one they
// use, 3.
AudioHardwareDevice sampleRouteDevice() {
    AudioHardwareDevice device;
    device.uid = routeDevice;
    device.name = routeDeviceName;
    device.inputs = routeDeviceChannels;
    device.outputs = routeDeviceChannels;
    device.sink = routeDevice;
    device.source = routeDevice;
    return device;
}

// The order matters: the configuration goes in first, gaps the model left are filled next, and the
// switches come after the ordinary session because they overwrite parts of it. The configuration
// needs at least one account, since the first one's rights become the session's.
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
        // A channel counts as permitted when it can be heard or talked to. This runs before
        // "--login" clears the permissions, so the pages come from the full rights even for the
        // login screen.
        std::set<std::string> permitted;
        for (const auto& [channel, rights] : model.permissions()) {
            if (rights.listen || rights.talk) permitted.insert(channel);
        }
        model.setPages(ChannelSet::pages(configuration.channelSets, permitted));
    }

    // Read, changed and written back, so the levels other than the priority channel stay as the
    // model had them.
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
    // Comes after "--priority", so with both switches the status is the login line while the last
    // speaker stays "Diretor".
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
    // A copied route carries the id of its source. Each copy needs a new one because
    // checkRouteDelete() removes routes by id.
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

    // A configured station: its routes' interface is present, with every channel the routes use
    // (the same interface of this machine may be a virtual one without inputs), and an
    // invitation user is chosen.
    auto devices = model.devices();
    // Any entry with the sample's uid goes before the sample is added, so the list holds that uid
    // once.
    std::erase_if(devices, [](const AudioHardwareDevice& device) { return device.uid == routeDevice; });
    devices.push_back(sampleRouteDevice());
    model.setDevices(devices);
    model.setInvitationUser(qrUser);
}

// The table's order decides, not the command line's: "--tally --users" gives the users tab, as
// "--users" stands first in the table.
int tabFor(const std::vector<std::string>& arguments, AppRole role) {
    for (const auto& [flag, tab] : tabSwitches) {
        if (has(arguments, flag)) return tab;
    }
    return role == AppRole::server ? tabs::central : tabs::conversation;
}

// A screen this build has no part for is passed over: "--qr" without a QR sheet goes on to the
// editor if that was asked for and exists, else to the window.
PreviewScreen screenFor(const std::vector<std::string>& arguments, bool editor, const WindowParts& parts) {
    if (has(arguments, "--check-route-delete")) return PreviewScreen::routeDeleteCheck;
    if (has(arguments, "--qr") && parts.qrSheet) return PreviewScreen::qrSheet;
    if (editor && parts.editor) return PreviewScreen::editor;
    return PreviewScreen::window;
}

// Gives nothing both when no account has the id qrUser and when building the invitation or its
// link throws.
std::optional<std::string> sampleLink(const CentralConfiguration& configuration) {
    const auto account = std::find_if(configuration.accounts.begin(), configuration.accounts.end(),
                                      [](const Account& candidate) { return candidate.id == qrUser; });
    if (account == configuration.accounts.end()) return std::nullopt;
    try {
        return InvitationLink::url(Invitation(qrHost, samplePort, account->id, account->key, std::nullopt));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// With the three sample routes, the first pass removes the second route, the next removes the
// second of the two left, and the last removes the one remaining, giving status 0. Starting from
// four would leave one and give 1.
int checkRouteDelete(VeltranoModel& model, std::ostream& out) {
    HardwareSettingsView page(model);
    page.resize(routeCheckSize);
    // The page is never shown, so its layout has to be activated by hand here and after each
    // removal.
    page.layout()->activate();
    for (int pass = 0; pass < 3; ++pass) {
        // This is a copy of the list, so the reference to the doomed route stays valid while the
        // model changes its own.
        const auto routes = model.hardwareRoutes();
        if (routes.empty()) break;
        const HardwareRoute& doomed = routes.size() >= 2 ? routes[1] : routes[0];
        model.removeHardwareRoute(doomed.id);
        runEventsFor(routeCheckMilliseconds);
        page.watch().flush();
        page.layout()->activate();
        if (page.grab().isNull()) break;
    }
    const std::size_t left = model.hardwareRoutes().size();
    if (left == 0) {
        out << "PASS: rotas apagadas sem travar." << std::endl;
        return 0;
    }
    out << "FAIL: rotas restantes " << left << std::endl;
    return 1;
}

QSize imageSize(bool editor) { return editor ? QSize(940, 680) : QSize(1040, 880); }

// The sample model with a store, a log and a keychain item of the run's own: nothing the user
// keeps is touched.
struct PrivateSample {
    explicit PrivateSample(AppRole role)
        : diagnostics(folder.filePath(QStringLiteral("diagnostic.log")).toStdString()),
          model(role,
                std::make_unique<Settings>(folder.filePath(QString::fromUtf8(applicationIdentifier.data(), int(applicationIdentifier.size())) +
                                                           QStringLiteral(".visual-preview.conf"))),
                diagnostics, "invitation.visual-preview") {
        // The members are already built when the folder is checked; throwing here still destroys
        // them.
        if (!folder.isValid()) throw PreviewFailure("Cannot render preview");
    }

    // The folder stays first: the log and settings paths are made from it, and members are
    // destroyed in reverse, so the model and the log are gone before the folder is removed.
    QTemporaryDir folder;
    Diagnostics diagnostics;
    VeltranoModel model;
};

QImage draw(bool editor, const std::vector<std::string>& arguments, AppRole role) {
    // Declared before the content, so the widgets built on this model are destroyed while it still
    // exists.
    PrivateSample sample(role);
    VeltranoModel& model = sample.model;
    const CentralConfiguration configuration = sampleConfiguration();
    applySample(model, configuration, arguments);

    WindowParts parts = standardParts();
    PreviewScreen screen = screenFor(arguments, editor, parts);
    std::optional<std::string> link;
    if (screen == PreviewScreen::qrSheet) {
        // The QR branch below reads the link without testing it, so an empty one must lead to
        // another screen first.
        link = sampleLink(configuration);
        // Without a link the choice goes on as if the QR sheet had not been asked for.
        if (!link) {
            std::vector<std::string> withoutQR = arguments;
            std::erase(withoutQR, std::string("--qr"));
            screen = screenFor(withoutQR, editor, parts);
        }
    }
    // Follows the editor argument, not the screen chosen: a QR sheet drawn with that argument set
    // is also 940 by 680.
    const QSize size = imageSize(editor);
    std::unique_ptr<QWidget> content;
    switch (screen) {
    case PreviewScreen::qrSheet: {
        auto frame = std::make_unique<QWidget>();
        frame->setAutoFillBackground(true);
        QPalette palette = frame->palette();
        palette.setColor(QPalette::Window, colors::panel());
        frame->setPalette(palette);
        auto* centre = new QVBoxLayout(frame.get());
        centre->addWidget(parts.qrSheet(qrUser, *link, [] {}, frame.get()), 0, Qt::AlignCenter);
        content = std::move(frame);
        break;
    }
    case PreviewScreen::editor:
        // The sample configuration, and a save that does nothing.
        content = std::make_unique<ConfigurationEditor>(configuration, ConfigurationEditor::OnSave());
        break;
    case PreviewScreen::window:
    // render() takes the check before it gets here; a direct call to draw() with that switch draws
    // the window.
    case PreviewScreen::routeDeleteCheck: {
        const int tab = startingTab(role, tabFor(arguments, role));
        // The window follows the model's tab once shown, wherever it is drawn.
        model.setNavigationTab(tab);
        content = std::make_unique<ContentView>(model, tab, parts);
        break;
    }
    }
    content->setFixedSize(size);
    content->show();
    // The pause lets pending timers and layout work run; the flush and the last round of events
    // then bring in what is still waiting before the grab.
    runEventsFor(settleMilliseconds);
    if (auto* view = dynamic_cast<ContentView*>(content.get())) view->flush();
    QCoreApplication::processEvents();
    const QImage image = content->grab().toImage();
    // The size is compared in pixels, so the grab has to be made at a device pixel ratio of 1.
    if (image.isNull() || image.size() != size) throw PreviewFailure("Cannot render preview");
    return image;
}

void render(const std::string& path, bool editor, const std::vector<std::string>& arguments) {
    // No display is needed or used, whatever the environment offers.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication needs at least one argument and keeps using argc and argv, so the strings, the
    // pointers and the count live outside its block. The switches are read from the untouched
    // `arguments`, as Qt may take its own options out of argv.
    std::vector<std::string> kept = arguments.empty() ? std::vector<std::string>{"veltrano"} : arguments;
    std::vector<char*> argv;
    for (auto& argument : kept) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(kept.size());
    // The status is carried out of the block because std::exit does not destroy local objects: the
    // sample, with its temporary folder, and the application have to be gone before it is called.
    std::optional<int> checked;
    {
        QApplication application(argc, argv.data());
        installSoftStyles();
        if (has(arguments, "--check-route-delete")) {
            PrivateSample sample(currentRole());
            applySample(sample.model, sampleConfiguration(), arguments);
            checked = checkRouteDelete(sample.model, std::cout);
        } else {
            const QImage image = draw(editor, arguments, currentRole());
            // Encoded in memory first, so a failed encoding ends the run before the target is
            // opened.
            QByteArray encoded;
            QBuffer buffer(&encoded);
            buffer.open(QIODevice::WriteOnly);
            if (!image.save(&buffer, "PNG")) throw PreviewFailure("Cannot encode preview");

            // Written beside the target and renamed over it: a reader never sees half an image.
            QSaveFile file(QString::fromStdString(path));
            // A failed open, a short write and a failed commit all end here; until the commit
            // succeeds, a file already at the path keeps its content.
            if (!file.open(QIODevice::WriteOnly) || file.write(encoded) != encoded.size() || !file.commit()) {
                throw PreviewFailure("Cannot save preview: " + file.errorString().toStdString());
            }
        }
    }
    // The check writes no file: its line and its status are its whole outcome.
    if (checked) std::exit(*checked);
}

}  // namespace PreviewRendering

}  // namespace veltrano
