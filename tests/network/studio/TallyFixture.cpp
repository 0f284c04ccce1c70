// tally-fixture KIND ADDRESS [PORT]: runs the tally reader against a mixer (KIND atem, vmix or tsl;
// the address is not used by tsl, which listens) and prints what it reports, one line each:
//   map {"2":"program","3":"preview"}   every published map: inputs as text keys, in input order,
//                                       the states' raw values, inputs that are off left out
//   status TEXT                         every status text
// SIGTERM or SIGINT stop the reader and exit with status 0.


#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "studio/TallyReader.h"
#include "protocol/TerminationSignal.h"

namespace {

std::mutex outputLock;

void print(const std::string& line) {
    std::lock_guard guard(outputLock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string mapLine(const veltrano::TallyMap& states) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [input, state] : states)
        if (state != veltrano::TallyState::off) object[std::to_string(input)] = veltrano::toString(state);
    return "map " + object.dump();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: tally-fixture atem|vmix|tsl ADDRESS [PORT]\n");
        return 2;
    }
    const auto kind = veltrano::tallyKindFromString(argv[1]);
    if (!kind) {
        std::fprintf(stderr, "tally-fixture: unknown kind %s\n", argv[1]);
        return 2;
    }
    veltrano::TallySettings settings;
    settings.kind = *kind;
    settings.address = argv[2];
    if (argc == 4) {
        char* end = nullptr;
        const long port = std::strtol(argv[3], &end, 10);
        if (*end != '\0' || port < 0 || port > 65535) {
            std::fprintf(stderr, "tally-fixture: bad port %s\n", argv[3]);
            return 2;
        }
        settings.port = static_cast<std::uint16_t>(port);
    }

    QCoreApplication application(argc, argv);
    if (!veltrano::onTerminationSignal([] { QCoreApplication::exit(0); })) return 1;

    veltrano::TallyReader reader(
        settings, [](const veltrano::TallyMap& states) { print(mapLine(states)); },
        [](const std::string& text) { print("status " + text); });
    reader.start();
    const int status = application.exec();
    reader.stop();
    return status;
}
