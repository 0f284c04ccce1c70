#pragma once

// Test support: a D-Bus daemon of the test's own, and a stand-in systemd-logind on it that hands
// out inhibitor locks the way logind does (one end of a pipe per lock) and can tell when a lock
// was released (the other end reads end of file once every copy of the handed end is closed).

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QUuid>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "network/ChildProcess.h"
#include "Patience.h"

namespace veltrano::testing {

class PrivateBus {
public:
    PrivateBus() {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (daemon.output().find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline &&
               daemon.readSome(std::chrono::milliseconds(100))) {
        }
        const auto& output = daemon.output();
        if (output.find('\n') != std::string::npos)
            address = QString::fromStdString(output.substr(0, output.find('\n'))).trimmed();
    }
    ~PrivateBus() {
        for (const QString& name : names) QDBusConnection::disconnectFromBus(name);
    }  // the daemon is killed with its ChildProcess
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool running() const { return !address.isEmpty(); }

    // A new connection to this bus.
    QDBusConnection connect() {
        const QString name = "test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        names.push_back(name);
        return QDBusConnection::connectToBus(address, name);
    }

    ChildProcess daemon{"dbus-daemon", {"--session", "--nofork", "--print-address=1"}, {.mergeErrors = false}};
    QString address;
    std::vector<QString> names;
};

class FakeLogind : public QDBusVirtualObject {
public:
    // Registers the stand-in under logind's name and path on `bus`.
    bool serveOn(QDBusConnection bus) {
        return bus.registerVirtualObject("/org/freedesktop/login1", this) &&
               bus.registerService("org.freedesktop.login1");
    }

    ~FakeLogind() override {
        for (int end : readEnds) ::close(end);
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != "org.freedesktop.login1.Manager" || message.member() != "Inhibit") return false;
        std::vector<std::string> arguments;
        for (const QVariant& argument : message.arguments()) arguments.push_back(argument.toString().toStdString());
        calls.push_back(arguments);
        int ends[2];
        if (::pipe(ends) != 0) return false;
        readEnds.push_back(ends[0]);
        {
            const QDBusUnixFileDescriptor handed(ends[1]);  // a copy of its own
            ::close(ends[1]);
            connection.send(message.createReply(QVariant::fromValue(handed)));
        }
        return true;
    }

    // The lock handed out `index`-th is no longer held by anyone.
    bool released(std::size_t index) const {
        pollfd watched{readEnds.at(index), POLLIN, 0};
        if (::poll(&watched, 1, 0) != 1) return false;
        char byte;
        return ::read(readEnds.at(index), &byte, 1) == 0;
    }

    std::vector<std::vector<std::string>> calls;
    std::vector<int> readEnds;
};

}  // namespace veltrano::testing
