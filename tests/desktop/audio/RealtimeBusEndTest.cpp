// The end of the audio threads' asks of rtkit, as the application's end declares it: an ask under
// way is waited for, and none is made on Qt's bus connection afterwards. Against a stand-in rtkit,
// slow to answer, on a bus daemon of the test's own given to the process as its system bus.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "audio/RealtimeScheduling.h"
#include "network/ChildProcess.h"
#include "Patience.h"

namespace veltrano {
namespace {

using namespace std::chrono_literals;

// Answers every ask after `delay`, counting the asks and (before each answer leaves) the answers;
// the property asked is the longest real time.
class SlowRtkit : public QDBusVirtualObject {
public:
    explicit SlowRtkit(std::chrono::milliseconds delay) : delay_(delay) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        ++asked;
        std::this_thread::sleep_for(delay_);
        ++answered;
        if (message.member() == "Get")
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(qlonglong(200000)))));
        else
            connection.send(message.createReply());
        return true;
    }

    std::atomic<int> asked{0};
    std::atomic<int> answered{0};

private:
    std::chrono::milliseconds delay_;
};

TEST(RealtimeBusEndTest, TheEndWaitsForTheAskUnderWayAndNoAskReachesTheBusAfterIt) {
    testing::ChildProcess daemon("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(daemon.started()) << daemon.error();
    while (daemon.output().find('\n') == std::string::npos)
        ASSERT_TRUE(daemon.readSome(testing::patience)) << "the bus daemon said no address: " << daemon.output();
    const std::string address = daemon.output().substr(0, daemon.output().find('\n'));
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);

    int argc = 1;
    char name[] = "RealtimeBusEndTest";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);

    // The stand-in answers on a thread of its own, whichever thread Qt hands its asks to.
    QThread rtkitThread;
    rtkitThread.start();
    SlowRtkit rtkit(400ms);
    rtkit.moveToThread(&rtkitThread);
    QDBusConnection served = QDBusConnection::connectToBus(QString::fromStdString(address), "rtkit");
    ASSERT_TRUE(served.registerVirtualObject("/org/freedesktop/RealtimeKit1", &rtkit));
    ASSERT_TRUE(served.registerService("org.freedesktop.RealtimeKit1"));

    bool granted = false;
    std::thread asker([&] {
        granted = RealtimeScheduling::systemMeans().rtkitHighPriority(RealtimeScheduling::currentThread(),
                                                                        RealtimeScheduling::highPriorityNice);
    });
    const auto deadline = std::chrono::steady_clock::now() + testing::patience;
    while (rtkit.asked == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_GT(rtkit.asked, 0) << "the ask never reached the stand-in rtkit";

    // The ask is two calls on the bus: the first look at rtkit's limit, then the request.
    EXPECT_TRUE(RealtimeScheduling::endBusRequests());
    EXPECT_EQ(rtkit.answered, 2) << "the bus was declared ended while an ask was still on it";
    asker.join();
    EXPECT_TRUE(granted);

    const int before = rtkit.asked;
    EXPECT_FALSE(RealtimeScheduling::systemMeans().rtkitHighPriority(RealtimeScheduling::currentThread(),
                                                                      RealtimeScheduling::highPriorityNice));
    EXPECT_FALSE(RealtimeScheduling::systemMeans().rtkitRealtime(RealtimeScheduling::currentThread(),
                                                                  RealtimeScheduling::priority));
    EXPECT_EQ(rtkit.asked, before) << "an ask reached the bus after its end";

    served.unregisterService("org.freedesktop.RealtimeKit1");
    served.unregisterObject("/org/freedesktop/RealtimeKit1");
    QDBusConnection::disconnectFromBus("rtkit");
    rtkitThread.quit();
    rtkitThread.wait();
    daemon.signal(SIGTERM);
    daemon.waitForExit(10s);
}

}  // namespace
}  // namespace veltrano
