#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "Patience.h"
#include "network/EventLoopWait.h"
#include "network/HeldPorts.h"
#include "client/LocalCentrals.h"
#include "client/LoginAnnouncement.h"
#include "client/PasswordLogin.h"
#include "protocol/HandOffMark.h"
#include "protocol/VeltranoError.h"

using namespace veltrano;
using namespace std::chrono_literals;

namespace {

constexpr const char* unavailablePrefix = "Descoberta na rede local indisponível";
// An operator reads the line in the central's events: it says what still works, and no error number
// of the mDNS daemon's (such as -65537) stands in for an explanation.
bool saysWithoutCode(const std::string& line, const std::string& words) {
    return line.find(words) != std::string::npos && line.find("DNS-SD") == std::string::npos &&
           line.find_first_of("0123456789") == std::string::npos;
}

const std::string someSalt = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// Lines arrive on the announcement's thread.
struct LogLines {
    std::mutex mutex;
    std::vector<std::string> lines;

    LoginAnnouncement::Log sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

PasswordLogin::Info infoServedOn(std::uint16_t servicePort, std::string name = "Central de teste") {
    return PasswordLogin::Info{std::move(name), someSalt, static_cast<std::uint16_t>(servicePort - 2)};
}

// A started service on a port of its own, given in `port`: the service must be told its port, so
// one that another test takes first is replaced by a fresh one.
std::unique_ptr<LoginAnnouncement> startedOnFreshPort(std::uint16_t& port, std::string name = "Central de teste",
                                                      LoginAnnouncement::Log log = {},
                                                      std::chrono::milliseconds linger = loginInfoLinger) {
    std::unique_ptr<LoginAnnouncement> announcement;
    port = veltrano::testing::bindFreshPort([&](std::uint16_t candidate) {
        announcement = std::make_unique<LoginAnnouncement>(infoServedOn(candidate, name), log, linger);
        try {
            announcement->start();
            return true;
        } catch (const NetworkFailure&) {
            return false;
        }
    });
    return announcement;
}

struct Received {
    QByteArray bytes;
    bool ended = false;  // an orderly end of the connection, not a reset
};

// A plain blocking client, as any program on the network might be: it sends its bytes, pauses, and
// only then reads. (The service runs on its own thread.) A connection the service never ends shows
// as no orderly end once the suite's patience is out.
Received talkTo(std::uint16_t port, const QByteArray& send) {
    Received received;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{static_cast<time_t>(veltrano::testing::patience.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        for (qsizetype sent = 0; sent < send.size();) {
            const auto n = ::send(fd, send.constData() + sent, static_cast<std::size_t>(send.size() - sent), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += n;
        }
        std::this_thread::sleep_for(300ms);
        char buffer[4096];
        for (;;) {
            const auto n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                received.bytes.append(buffer, n);
                continue;
            }
            received.ended = n == 0;
            break;
        }
    }
    ::close(fd);
    return received;
}

TEST(LoginAnnouncementTest, ServesTheRecordToEveryClientThenEndsTheConnection) {
    std::uint16_t port = 0;
    // A client is dropped only after the suite's patience, so an orderly end in time is the
    // service's own.
    const auto announcement = startedOnFreshPort(port, "Estúdio A", {}, veltrano::testing::patience * 2);
    ASSERT_NE(port, 0);
    const auto info = infoServedOn(port, "Estúdio A");
    ASSERT_EQ(announcement->servicePort(), port);

    const QByteArray record = QByteArray::fromStdString(PasswordLogin::encode(info));
    const QByteArray sends[] = {{}, "GET / HTTP/1.0\r\n\r\n", QByteArray(256 * 1024, 'x')};
    for (const auto& send : sends) {
        SCOPED_TRACE(send.size());
        const auto received = talkTo(port, send);
        EXPECT_EQ(received.bytes, record);
        EXPECT_TRUE(received.ended);
    }

    auto read = PasswordLogin::localInfo("127.0.0.1", port);
    ASSERT_TRUE(veltrano::testing::runUntilReady(read, veltrano::testing::patience));
    EXPECT_EQ(read.get(), info);
}

TEST(LoginAnnouncementTest, TheServicePortMustExist) {
    EXPECT_EQ(LoginAnnouncement(PasswordLogin::Info{"c", someSalt, 65533}).servicePort(), 65535);
    for (std::uint16_t port : {65534, 65535}) {
        try {
            LoginAnnouncement announcement(PasswordLogin::Info{"c", someSalt, port});
            ADD_FAILURE() << "accepted the central port " << port;
        } catch (const NetworkFailure& failure) {
            EXPECT_EQ(failure.error, VeltranoError::invalidConfiguration);
        }
    }
}

TEST(LoginAnnouncementTest, ABusyPortFailsTheStart) {
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::Any, 0));
    LoginAnnouncement announcement(infoServedOn(occupant.serverPort()));
    try {
        announcement.start();
        ADD_FAILURE() << "started on a port in use";
    } catch (const NetworkFailure& failure) {
        EXPECT_EQ(failure.error, VeltranoError::rejected);
        EXPECT_TRUE(failure.text.starts_with("Não foi possível abrir o serviço de login por senha na porta")) << failure.text;
    }
    cancelListener(announcement);
}

TEST(LoginAnnouncementTest, CancelStopsAcceptingForGood) {
    std::uint16_t port = 0;
    const auto started = startedOnFreshPort(port);
    ASSERT_NE(port, 0);
    LoginAnnouncement& announcement = *started;
    cancelListener(announcement);
    cancelListener(announcement);  // already cancelled: returns at once

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(socket.waitForConnected(veltrano::testing::patienceMs));  // refused at once
    EXPECT_EQ(socket.error(), QAbstractSocket::ConnectionRefusedError);

    try {
        announcement.start();
        ADD_FAILURE() << "a cancelled service started again";
    } catch (const NetworkFailure& failure) {
        EXPECT_EQ(failure.error, VeltranoError::disconnected);
    }
}

TEST(LoginAnnouncementTest, CancelListenerClosesAListenerOfAnotherThread) {
    QThread owner;
    owner.start();
    auto* listener = new QTcpServer;
    listener->moveToThread(&owner);
    std::uint16_t port = 0;
    runOn(listener, [&] { port = listener->listen(QHostAddress::LocalHost, 0) ? listener->serverPort() : 0; });
    ASSERT_NE(port, 0);

    cancelListener(*listener);
    bool listening = true;
    runOn(listener, [&] { listening = listener->isListening(); });
    EXPECT_FALSE(listening);
    cancelListener(*listener);

    runOn(listener, [listener] { delete listener; });
    owner.quit();
    owner.wait();
}

// Runs in a child process whose system bus leads nowhere, so no mDNS daemon can be reached.
TEST(LoginAnnouncementTest, DISABLED_WithoutDaemonChild) {
    LogLines log;
    std::uint16_t port = 0;
    const auto announcement = startedOnFreshPort(port, "Central de teste", log.sink());
    ASSERT_NE(port, 0);
    const auto info = infoServedOn(port);
    ASSERT_TRUE(veltrano::testing::runUntil([&] { return !log.taken().empty(); }, veltrano::testing::patience));
    QCoreApplication::processEvents();
    const auto lines = log.taken();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(unavailablePrefix)) << lines[0];
    EXPECT_TRUE(saysWithoutCode(lines[0], "A central segue funcionando")) << lines[0];

    auto read = PasswordLogin::localInfo("127.0.0.1", port);
    ASSERT_TRUE(veltrano::testing::runUntilReady(read, veltrano::testing::patience));
    EXPECT_EQ(read.get(), info);

    std::vector<std::string> browseLines;
    LocalCentrals centrals([&](const std::string& line) { browseLines.push_back(line); });
    centrals.start();
    ASSERT_EQ(browseLines.size(), 1u);
    EXPECT_TRUE(browseLines[0].starts_with(unavailablePrefix)) << browseLines[0];
    EXPECT_TRUE(saysWithoutCode(browseLines[0], "Informe o endereço da central")) << browseLines[0];
    EXPECT_TRUE(centrals.entries().empty());
}

TEST(LoginAnnouncementTest, WithoutDaemonTheServiceStillAnswers) {
    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/veltrano-system-bus");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=LoginAnnouncementTest.DISABLED_WithoutDaemonChild"});
    // The child waits for its events with the same patience; a parent that gave up first would
    // hide what the child found.
    ASSERT_TRUE(child.waitForFinished(2 * veltrano::testing::patienceMs));
    const auto output = child.readAll().toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
