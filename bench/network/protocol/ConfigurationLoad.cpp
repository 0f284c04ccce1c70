// configuration-load: what reading a configuration file costs, for files a hostile sender could
// make up to the 16 MiB cap. Each file is read once by loadConfiguration() (the depth rule, then the
// parser) and once by the bare parser, as files were read before the rule; each read runs in a
// child process of its own, so its peak memory is its own. See bench/README.md.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/AtomicFile.h"
#include "protocol/CentralConfiguration.h"

using namespace veltrano;

namespace {

constexpr std::size_t fileBytes = 15 * 1000 * 1000;

std::string repeated(const std::string& piece, const std::string& head = {}, const std::string& tail = {}) {
    std::string text = head;
    text.reserve(fileBytes);
    while (text.size() + piece.size() + tail.size() <= fileBytes) text += piece;
    return text + tail;
}

// A real configuration of two accounts, padded to 15 MB with a key no one reads.
std::string paddedConfiguration(const std::string& padding) {
    CentralConfiguration configuration = CentralConfiguration::sample();
    nlohmann::json json = configuration;
    const std::string head = json.dump();
    return head.substr(0, head.size() - 1) + ",\"notes\":" + padding + "}";
}

struct Outcome {
    double milliseconds = 0;
    long peakKb = 0;  // the child's peak resident memory
    bool refused = false;
};

// Runs `read` in a child process and measures it there.
Outcome measured(const std::function<void()>& read) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        Outcome outcome;
        const auto began = std::chrono::steady_clock::now();
        try {
            read();
        } catch (...) {
            outcome.refused = true;
        }
        outcome.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        [[maybe_unused]] auto written = ::write(pipeEnds[1], &outcome, sizeof outcome);
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    Outcome outcome;
    [[maybe_unused]] auto got = ::read(pipeEnds[0], &outcome, sizeof outcome);
    ::close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    outcome.peakKb = usage.ru_maxrss;
    return outcome;
}

}  // namespace

int main() {
    struct Case {
        const char* name;
        std::function<std::string()> contents;  // made one at a time, so the children share none
    };
    const std::vector<Case> cases = {
        {"15 MB of [", [] { return repeated("["); }},
        {"3 million {\"a\":", [] { return repeated("{\"a\":"); }},
        {"a configuration padded with a 15 MB string", [] { return paddedConfiguration(repeated("x", "\"", "\"")); }},
        {"a configuration padded with 7.5 million numbers", [] { return paddedConfiguration(repeated("1,", "[", "1]")); }},
    };
    const auto path = std::filesystem::temp_directory_path() / ("configuration-load-" + std::to_string(::getpid()) + ".json");
    std::printf("%-48s %-21s %10s %12s  %s\n", "file", "reader", "time", "peak memory", "outcome");
    std::printf("%-48s %-21s %10s %9.1f MB\n", "(none: a child that reads nothing)", "", "",
                static_cast<double>(measured([] {}).peakKb) / 1024.0);
    for (const Case& c : cases) {
        writeFileAtomically(path, c.contents());
        const auto show = [&](const char* reader, const Outcome& o) {
            std::printf("%-48s %-21s %7.1f ms %9.1f MB  %s\n", c.name, reader, o.milliseconds,
                        static_cast<double>(o.peakKb) / 1024.0, o.refused ? "refused" : "read");
        };
        show("loadConfiguration", measured([&] { loadConfiguration(path); }));
        show("bare parser (before)", measured([&] {
            const auto tree = nlohmann::json::parse(readFile(path, 16 * 1024 * 1024));
            if (!tree.is_object()) throw std::runtime_error("not a configuration");
        }));
    }
    std::filesystem::remove(path);
    return 0;
}
