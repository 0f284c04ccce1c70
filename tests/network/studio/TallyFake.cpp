// tally-fake: a stand-in video mixer on 127.0.0.1, for black-box runs of the tally reader.
//
//   tally-fake atem [--port N] [--tally STATES]      ATEM over UDP; prints "ready PORT"
//   tally-fake vmix [--port N] [--tally STATES]      vMix over TCP; prints "ready PORT"
//   tally-fake tsl --port N [--host H] [--tally STATES]
//                                                    TSL 3.1 sender; prints "connected"
//
// STATES: one character per input, input 1 first: "1" program, "2" preview, "0" off.
// Commands on standard input, one per line:
//   tally STATES     new states (ATEM and vMix send them to their client, TSL sends the frames)
//   silent on|off    ATEM, vMix: stop or resume answering and sending
//   restart          ATEM: new session, only a new hello is answered; vMix: every connection ends
//   raw HEX          TSL: these bytes as they are; vMix: these bytes to every connection
//   close            TSL: ends the connection
//   quit             exits
// What happens is printed one event a line ("hello", "ack N", "client", "line TEXT", "closed").
// SIGTERM or SIGINT exit with status 0; a port that cannot be used or a failed connection, with 1.

#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "network/studio/TallyFakes.h"
#include "protocol/TerminationSignal.h"

using namespace veltrano::testing;

namespace {

void print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int usage() {
    std::fprintf(stderr,
                 "usage: tally-fake atem|vmix [--port N] [--tally STATES]\n"
                 "       tally-fake tsl --port N [--host H] [--tally STATES]\n");
    return 2;
}

std::optional<veltrano::Bytes> fromHex(const std::string& hex) {
    veltrano::Bytes bytes;
    std::string digits;
    for (char c : hex)
        if (c != ' ') digits += c;
    if (digits.size() % 2 != 0) return std::nullopt;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        try {
            std::size_t used = 0;
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), &used, 16)));
            if (used != 2) return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string kind = argv[1];
    if (kind != "atem" && kind != "vmix" && kind != "tsl") return usage();
    int port = kind == "tsl" ? -1 : 0;
    std::string host = "127.0.0.1";
    std::string states;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (option == "--port") port = std::atoi(value.c_str());
        else if (option == "--host") host = value;
        else if (option == "--tally") states = value;
        else return usage();
    }
    if (port < 0 || port > 65535) return usage();

    QCoreApplication application(argc, argv);
    if (!veltrano::onTerminationSignal([] { QCoreApplication::exit(0); })) return 1;

    std::unique_ptr<FakeAtem> atem;
    std::unique_ptr<FakeVmix> vmix;
    std::unique_ptr<TslSender> sender;
    if (kind == "atem") {
        atem = std::make_unique<FakeAtem>(static_cast<std::uint16_t>(port));
        if (!atem->listening()) {
            print("failure: port " + std::to_string(port) + " unavailable");
            return 1;
        }
        atem->onEvent = print;
        atem->setTally(states);
        print("ready " + std::to_string(atem->port()));
    } else if (kind == "vmix") {
        vmix = std::make_unique<FakeVmix>(static_cast<std::uint16_t>(port));
        if (!vmix->listening()) {
            print("failure: port " + std::to_string(port) + " unavailable");
            return 1;
        }
        vmix->onEvent = print;
        vmix->setTally(states);
        print("ready " + std::to_string(vmix->port()));
    } else {
        sender = std::make_unique<TslSender>();
        sender->onEvent = print;
        if (!sender->connectTo(QString::fromStdString(host), static_cast<std::uint16_t>(port))) {
            print("failure: cannot connect to " + host + ":" + std::to_string(port));
            return 1;
        }
        print("connected");
        if (!states.empty()) sender->sendTally(states);
    }

    // Standard input is read line by line from the event loop; its end only stops the reading, so
    // the fake can run in the background with nothing on its input.
    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char chunk[4096];
        const auto count = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (count <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(chunk, static_cast<std::size_t>(count));
        for (auto feed = pending.find('\n'); feed != std::string::npos; feed = pending.find('\n')) {
            std::string line = pending.substr(0, feed);
            pending.erase(0, feed + 1);
            const auto blank = line.find(' ');
            const std::string command = line.substr(0, blank);
            const std::string argument = blank == std::string::npos ? "" : line.substr(blank + 1);
            if (command == "quit") {
                QCoreApplication::exit(0);
            } else if (command == "tally") {
                if (atem) atem->setTally(argument);
                if (vmix) vmix->setTally(argument);
                if (sender) sender->sendTally(argument);
            } else if (command == "silent" && (argument == "on" || argument == "off")) {
                if (atem) atem->setSilent(argument == "on");
                if (vmix) vmix->setSilent(argument == "on");
            } else if (command == "restart") {
                if (atem) atem->restart();
                if (vmix) vmix->restart();
            } else if (command == "raw" && fromHex(argument)) {
                const auto bytes = *fromHex(argument);
                if (sender) sender->sendRaw(bytes);
                if (vmix) vmix->sendRaw(std::string(bytes.begin(), bytes.end()));
            } else if (command == "close" && sender) {
                sender->close();
            } else if (!command.empty()) {
                print("unknown command: " + line);
            }
        }
    });
    return application.exec();
}
