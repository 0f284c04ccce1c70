#pragma once

// Test support for the model's central: a model over a settings file and a log of the test's own,
// a configuration on free loopback ports, and clients that log in to the central it runs.

#include "network/central/CentralHarness.h"

#include <QTemporaryDir>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/VeltranoModel.h"
#include "protocol/AtomicFile.h"

namespace veltrano::testing {

// The permission bits of a file or folder.
inline unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// A port p with p and p + 2 free, below the range the kernel hands out to outgoing connections and
// claimed among the tests: a central stopped and started again must find its ports still free,
// though this machine runs other tests meanwhile.
inline std::uint16_t stablePort() { return claimedCentralPort(); }

class ModelTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    QString settingsFile = folder.filePath("settings.conf");
    std::filesystem::path root{folder.path().toStdString()};
    Diagnostics diagnostics{root / "diagnostic.log"};
    // Each test remembers its central in a data folder of its own.
    bool dataFolder = qputenv("XDG_DATA_HOME", QByteArray::fromStdString((root / "data").string()));

    std::unique_ptr<VeltranoModel> model(AppRole role) {
        return std::make_unique<VeltranoModel>(role, std::make_unique<Settings>(settingsFile), diagnostics);
    }

    Settings stored() { return Settings(settingsFile); }

    // Two users on one channel, on a port p with p + 2 free.
    static CentralConfiguration configuration() {
        CentralConfiguration made = CentralConfiguration::empty();
        made.name = "Estúdio";
        made.port = stablePort();
        made.accounts = {account("ana", {{"Palco", both}}), account("bia", {{"Palco", listenOnly}})};
        return made;
    }

    // What the diagnostic log holds once every line recorded so far is written.
    std::string logText() {
        const auto exported = root / "exported.log";
        diagnostics.exportTo(exported);
        return readFile(exported, 1 << 20);
    }
};

// Logs `user` in to a central on `port`; null when no welcome came.
inline std::shared_ptr<Wire> joinCentral(std::uint16_t port, const Account& user) {
    auto wire = connectAs(port, user.id, user.key);
    wire->send(loginMessage(user.id, user.key));
    const auto welcome = next(*wire);
    if (!welcome.message || welcome.message->type != "welcome") return nullptr;
    return wire;
}

inline bool settle(const std::function<bool()>& done) { return runUntil(done, patience); }

}  // namespace veltrano::testing
