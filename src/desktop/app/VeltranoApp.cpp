#include "app/VeltranoApp.h"

#include <QEventLoop>
#include <QImage>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>

#include <iostream>

#include "app/ApplicationEnd.h"
#include "app/WindowPlacement.h"
#include "audio/RealtimeScheduling.h"
#include "protocol/TerminationSignal.h"

namespace veltrano {

namespace {

// Long enough for the first paint of a window shown on a virtual display.
constexpr int screenshotDelayMilliseconds = 1500;

void pauseWithEvents(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

VeltranoApp::VeltranoApp(int& argc, char** argv, CommandLineServices services)
    : argc_(argc), argv_(argv), arguments_(argv, argv + argc), services_(std::move(services)) {
    // Only a factory: the model exists once a scene needs it, never in a command-line mode.
    modelFactory_ = [] { return std::make_unique<VeltranoModel>(); };
}

VeltranoApp::~VeltranoApp() {
    // Widgets and the model go before the application object they need.
    tray_.reset();
    trayMenu_.reset();
    window_.reset();
    model_.reset();
    // The threads the model left its last audio work to post nothing from here on, and get as long
    // as one engine's stop may take to end; one held by a device that never answers is left to end
    // with the process. The quit never waits on the audio server beyond that. Audio threads asking
    // rtkit for real time use Qt's bus connection, which goes with the application object: their
    // asks end here too, those under way waited for as long as one ask may take.
    MainThreadPosts::revokeApplication();
    RealtimeScheduling::endBusRequests();
    LingeringThreads::waitUntilNoneLeft(std::chrono::duration_cast<std::chrono::milliseconds>(AudioIO::stopLimit));
    application_.reset();
}

int VeltranoApp::exec() {
    const CommandLine command = parseCommandLine(arguments_);
    if (command.mode != CommandLineMode::none) return runMode(command);

    application_ = std::make_unique<QApplication>(argc_, argv_);
    prepare(*application_);
    // A logout, Ctrl+C in a terminal or a closed terminal ends the application as "Sair" does: the
    // session is left, a running central stops and tells its clients, settings and log are
    // written, and the exit status is 0.
    onTerminationSignal([] { QCoreApplication::exit(0); });
    buildScenes();
    return QApplication::exec();
}

void VeltranoApp::prepare(QApplication& application) {
    application.setQuitOnLastWindowClosed(false);
    installQtTranslations(application);
}

bool VeltranoApp::installQtTranslations(QApplication& application) {
    // Qt's own dialogs (the file chooser, standard buttons) speak the window's language. The
    // catalogue comes with the system's Qt; without it they stay in English and nothing else changes.
    auto* translator = new QTranslator(&application);
    if (!translator->load(QLocale(QLocale::Portuguese, QLocale::Brazil), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

int VeltranoApp::runMode(const CommandLine& command) {
    // The audio modes need an event loop for the engines' callbacks but never a display; the
    // renderer makes the application object it needs itself.
    std::unique_ptr<QCoreApplication> core;
    if (command.mode != CommandLineMode::renderPreview) core = std::make_unique<QCoreApplication>(argc_, argv_);
    const auto status = runCommandLineMode(command, arguments_, services_, std::cout, pauseWithEvents);
    return status.value_or(1);
}

VeltranoModel& VeltranoApp::model() {
    if (!model_) model_ = modelFactory_();
    return *model_;
}

void VeltranoApp::buildScenes() {
    VeltranoModel& shared = model();
    shared.saveFile = [this, &shared](const std::string& proposedName, FileKind kind) {
        return askSaveFile(window_.get(), shared.settings(), kind, proposedName);
    };
    shared.chooseFile = [this, &shared](FileKind kind) { return askOpenFile(window_.get(), shared.settings(), kind); };

    // Keys held while the operator switches away never send their key-up here.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QObject::connect(gui, &QGuiApplication::applicationStateChanged, &shared, [&shared](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive) shared.focusLost();
        });
    }

    window_ = std::make_unique<MainWindow>(title(currentRole()));
    if (windowContent_) window_->setCentralWidget(windowContent_(shared, *window_));
    (new WindowPlacement(*window_, shared.settings()))->place();  // the window owns it
    window_->show();

    trayMenu_ = std::make_unique<QMenu>();
    if (trayContent_) trayContent_(shared, *window_, *trayMenu_);
    tray_ = std::make_unique<TrayItem>(shared.role(), *window_, *trayMenu_);

    if (const QString path = qEnvironmentVariable(screenshotVariable); !path.isEmpty()) writeScreenshotWhenShown(path);
}

void VeltranoApp::writeScreenshotWhenShown(const QString& path) {
    QTimer::singleShot(screenshotDelayMilliseconds, window_.get(), [this, path] {
        QImage image = window_->grab().toImage();
        image.setText("Title", window_->windowTitle());
        if (image.save(path, "PNG")) {
            std::cerr << "veltrano: janela \"" << window_->windowTitle().toStdString() << "\" gravada em "
                      << path.toStdString() << std::endl;
        } else {
            std::cerr << "veltrano: não foi possível gravar " << path.toStdString() << std::endl;
        }
    });
}

}  // namespace veltrano
