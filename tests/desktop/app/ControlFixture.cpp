// control-fixture --invitation FILE --port P --token T [--allow-lan]: the application model as a
// client of the central that the invitation file names, for black-box runs of the HTTP control. It
// loads the invitation and joins; once connected it starts the model's HTTP control server on port
// P with token T and prints "ready P" when the server listens. Every line the model shows in its
// status and settings status is printed as "status: ..." and "settings: ...". SIGTERM or SIGINT
// stop it cleanly (exit status 0); bad arguments exit with 2, a control server that cannot start
// with 1. Settings, log and data go to a temporary folder of the run.

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "app/VeltranoModel.h"
#include "protocol/TerminationSignal.h"

namespace {

std::mutex outputLock;

void print(const std::string& line) {
    std::lock_guard guard(outputLock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

struct Arguments {
    std::filesystem::path invitation;
    std::string port;
    std::string token;
    bool allowLAN = false;
};

std::optional<Arguments> parse(int argc, char** argv) {
    Arguments parsed;
    bool invitation = false, port = false, token = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--invitation" && hasValue) {
            parsed.invitation = argv[++i];
            invitation = true;
        } else if (argument == "--port" && hasValue) {
            parsed.port = argv[++i];
            port = true;
        } else if (argument == "--token" && hasValue) {
            parsed.token = argv[++i];
            token = true;
        } else if (argument == "--allow-lan") {
            parsed.allowLAN = true;
        } else {
            return std::nullopt;
        }
    }
    if (!invitation || !port || !token) return std::nullopt;
    return parsed;
}

}  // namespace

int main(int argc, char** argv) {
    const auto arguments = parse(argc, argv);
    if (!arguments) {
        std::fprintf(stderr, "usage: control-fixture --invitation FILE --port P --token T [--allow-lan]\n");
        return 2;
    }

    QCoreApplication application(argc, argv);
    if (!veltrano::onTerminationSignal([] { QCoreApplication::exit(0); })) return 1;

    // Nothing of the run lands in the user's own settings, log or data folder.
    QTemporaryDir folder;
    if (!folder.isValid()) return 1;
    const std::filesystem::path root = folder.path().toStdString();
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((root / "data").string()));
    veltrano::Diagnostics diagnostics(root / "diagnostic.log");

    int status = 0;
    {
        veltrano::VeltranoModel model(veltrano::AppRole::client,
                                      std::make_unique<veltrano::Settings>(QString::fromStdString((root / "settings.conf").string())),
                                      diagnostics, "control-fixture-invitation");

        std::string lastStatus, lastSettings;
        QObject::connect(&model, &veltrano::VeltranoModel::statusChanged, &model, [&] {
            if (model.status() == lastStatus) return;
            lastStatus = model.status();
            print("status: " + lastStatus);
        });
        QObject::connect(&model, &veltrano::VeltranoModel::settingsStatusChanged, &model, [&] {
            if (model.settingsStatus() == lastSettings) return;
            lastSettings = model.settingsStatus();
            print("settings: " + lastSettings);
        });

        // The control server comes up once the session stands, so "ready" means a press can talk.
        bool controlAsked = false;
        QObject::connect(&model, &veltrano::VeltranoModel::connectedChanged, &model, [&] {
            if (!model.connected() || controlAsked) return;
            controlAsked = true;
            model.setControlPort(arguments->port);
            model.setControlToken(arguments->token);
            model.setAllowLAN(arguments->allowLAN);
            model.toggleControl();
            if (!model.controlBusy() && !model.controlRunning()) QCoreApplication::exit(1);
        });
        QObject::connect(&model, &veltrano::VeltranoModel::controlBusyChanged, &model, [&] {
            if (model.controlBusy()) return;
            if (model.controlRunning()) {
                print("ready " + arguments->port);
            } else {
                QCoreApplication::exit(1);
            }
        });

        model.chooseFile = [file = arguments->invitation](veltrano::FileKind) { return std::optional<std::filesystem::path>(file); };
        model.loadInvitation();
        if (!model.invitation()) return 1;
        model.join();
        status = application.exec();
        if (model.controlRunning()) model.toggleControl();
        model.leave("Desconectado.", false);
    }
    return status;
}
