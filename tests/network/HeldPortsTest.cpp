// The ports tests take are theirs while they use them: nobody else listens there, and no test
// running beside them picks the same.

#include "network/HeldPorts.h"
#include "Patience.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>


using namespace veltrano::testing;

TEST(HeldPortsTest, AClaimedPortIsNoOtherTestsPick) {
    const std::uint16_t port = claimedCentralPort();
    ASSERT_NE(port, 0);
    EXPECT_GE(port, 20000);  // below what the kernel hands out for port 0 and outgoing connections
    EXPECT_FALSE(claimPort(port)) << "claimed twice in this process";
    // A process of its own, as a test running beside this one, finds both ports claimed.
    for (const int taken : {int(port), port + 2}) {
        QProcess other;
        other.start("flock", {"--nonblock", "/tmp/veltrano-test-ports/" + QString::number(taken), "true"});
        ASSERT_TRUE(other.waitForFinished(patienceMs)) << "flock did not run";
        EXPECT_EQ(other.exitCode(), 1) << "another process claimed " << taken << " too";
    }
}

TEST(HeldPortsTest, AClosedPortRefusesConnectionsAndNobodyListensThere) {
    ClosedPort closed;
    ASSERT_NE(closed.port(), 0);
    for (const auto& address : {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::Any)}) {
        QTcpServer other;
        EXPECT_FALSE(other.listen(address, closed.port())) << address.toString().toStdString();
    }
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, closed.port());
    EXPECT_FALSE(socket.waitForConnected(patienceMs));
    EXPECT_EQ(socket.error(), QAbstractSocket::ConnectionRefusedError);
}
