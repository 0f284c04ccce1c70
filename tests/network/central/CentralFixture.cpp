// central-fixture CONFIG.json: runs a central from a configuration file for tests and benchmarks
// that need one in a separate process. Every log line of the central goes to standard output; once
// the central accepts connections, the line "ready PORT" follows. SIGTERM or SIGINT stop it
// cleanly (exit status 0); a failure to start or of the running central exits with status 1.

#include "central/Central.h"


#include <QCoreApplication>

#include <cstdio>
#include <mutex>
#include <string>

#include "protocol/VeltranoError.h"
#include "protocol/TerminationSignal.h"

namespace {

std::mutex outputLock;

void print(const std::string& line) {
    std::lock_guard guard(outputLock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: central-fixture CONFIG.json\n");
        return 2;
    }
    QCoreApplication application(argc, argv);

    if (!veltrano::onTerminationSignal([] { QCoreApplication::exit(0); })) return 1;

    veltrano::CentralConfiguration configuration;
    try {
        configuration = veltrano::loadConfiguration(argv[1]);
    } catch (const std::exception& error) {
        print(std::string("configuration: ") + error.what());
        return 1;
    }

    veltrano::Central central(print, [](const std::string& text) {
        print("failure: " + text);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    });
    try {
        central.start(configuration);
    } catch (const std::exception& error) {
        print("start: " + veltrano::renderError(error));
        return 1;
    }
    print("ready " + std::to_string(configuration.port));
    const int status = application.exec();
    central.stop();
    return status;
}
