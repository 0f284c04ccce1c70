#include "audio/RealtimeScheduling.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace veltrano {

namespace {

const QString rtkitService = QStringLiteral("org.freedesktop.RealtimeKit1");
const QString rtkitPath = QStringLiteral("/org/freedesktop/RealtimeKit1");
constexpr int rtkitTimeoutMs = 1000;  // a missing or stuck rtkit must not hold the audio's start

// Qt's bus connection goes with the application object, while the threads that ask rtkit (playback
// queues, capture threads, one of an engine left hung among them) are never joined: the end of the
// bus is declared first, and waits for the asks under way.
struct BusUse {
    std::mutex lock;
    std::condition_variable idle;
    bool ended = false;
    int asking = 0;
};

BusUse& busUse() {
    static auto* use = new BusUse;  // never destroyed: a thread may still look at it at exit
    return *use;
}

// One ask of rtkit, refused once the bus has ended.
class BusTurn {
public:
    BusTurn() {
        std::lock_guard guard(busUse().lock);
        granted_ = !busUse().ended;
        if (granted_) ++busUse().asking;
    }
    ~BusTurn() {
        if (!granted_) return;
        std::lock_guard guard(busUse().lock);
        if (--busUse().asking == 0) busUse().idle.notify_all();
    }
    BusTurn(const BusTurn&) = delete;
    BusTurn& operator=(const BusTurn&) = delete;
    explicit operator bool() const { return granted_; }

private:
    bool granted_ = false;
};

std::optional<QVariant> rtkitProperty(const QString& name) {
    auto message = QDBusMessage::createMethodCall(rtkitService, rtkitPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                  QStringLiteral("Get"));
    message << rtkitService << name;
    const auto reply = QDBusConnection::systemBus().call(message, QDBus::Block, rtkitTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    return reply.arguments().front().value<QDBusVariant>().variant();
}

// rtkit answers only processes whose RLIMIT_RTTIME is within its own limit (a real-time thread
// that never sleeps is then stopped by the kernel instead of holding a core); set once.
bool rtkitReady() {
    static std::mutex lock;
    static std::optional<bool> ready;
    std::lock_guard guard(lock);
    if (ready) return *ready;
    // The system bus is reached through Qt's connection, which wants an application object; a
    // process without one (a test of the engine alone) simply has no rtkit.
    if (!QCoreApplication::instance() || !QDBusConnection::systemBus().isConnected()) return *(ready = false);
    const auto most = rtkitProperty(QStringLiteral("RTTimeUSecMax"));
    if (!most) return *(ready = false);
    const auto microseconds = static_cast<rlim_t>(std::max<qlonglong>(most->toLongLong(), 1));
    rlimit limit{};
    if (::getrlimit(RLIMIT_RTTIME, &limit) != 0) return *(ready = false);
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > microseconds) {
        limit.rlim_cur = limit.rlim_max = microseconds;
        if (::setrlimit(RLIMIT_RTTIME, &limit) != 0) return *(ready = false);
    }
    return *(ready = true);
}

bool rtkitCall(const char* method, pid_t thread, const QVariant& value) {
    if (!rtkitReady()) return false;
    auto message = QDBusMessage::createMethodCall(rtkitService, rtkitPath, rtkitService, QString::fromLatin1(method));
    message << static_cast<qulonglong>(thread) << value;
    return QDBusConnection::systemBus().call(message, QDBus::Block, rtkitTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

}  // namespace

RealtimeScheduling::Means RealtimeScheduling::systemMeans() {
    Means means;
    means.direct = [](pid_t thread, int wanted) {
        sched_param parameter{};
        parameter.sched_priority = wanted;
        // Reset on fork: a helper the process starts must not inherit real time.
        return ::sched_setscheduler(thread, SCHED_FIFO | SCHED_RESET_ON_FORK, &parameter) == 0;
    };
    means.rtkitRealtime = [](pid_t thread, int wanted) {
        const BusTurn turn;
        if (!turn || !rtkitReady()) return false;
        const auto most = rtkitProperty(QStringLiteral("MaxRealtimePriority"));
        const int granted = std::min(wanted, most ? most->toInt() : wanted);
        return granted >= 1 && rtkitCall("MakeThreadRealtime", thread, QVariant::fromValue(static_cast<quint32>(granted)));
    };
    means.rtkitHighPriority = [](pid_t thread, int nice) {
        const BusTurn turn;
        return turn && rtkitCall("MakeThreadHighPriority", thread, QVariant::fromValue(static_cast<qint32>(nice)));
    };
    return means;
}

RealtimeScheduling::Grant RealtimeScheduling::raise(pid_t thread, const Means& means) {
    if (thread <= 0) return Grant::none;
    try {
        if (means.direct && means.direct(thread, priority)) return Grant::realtime;
        if (means.rtkitRealtime && means.rtkitRealtime(thread, priority)) return Grant::realtimeByRtkit;
        if (means.rtkitHighPriority && means.rtkitHighPriority(thread, highPriorityNice))
            return Grant::highPriorityByRtkit;
    } catch (...) {
        // Out of memory on the way to the bus: the thread stays as it was.
    }
    return Grant::none;
}

bool RealtimeScheduling::endBusRequests() {
    // One ask is at most three calls on the bus: the first look, the most rtkit grants, the request.
    constexpr auto longestAsk = std::chrono::milliseconds(3 * rtkitTimeoutMs);
    std::unique_lock guard(busUse().lock);
    busUse().ended = true;
    return busUse().idle.wait_for(guard, longestAsk, [] { return busUse().asking == 0; });
}

pid_t RealtimeScheduling::currentThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

std::string RealtimeScheduling::describe(Grant grant) {
    switch (grant) {
    case Grant::realtime:
        return "Áudio em tempo real (SCHED_FIFO, prioridade " + std::to_string(priority) + ").";
    case Grant::realtimeByRtkit:
        return "Áudio em tempo real pelo rtkit (SCHED_FIFO).";
    case Grant::highPriorityByRtkit:
        return "Áudio em prioridade alta pelo rtkit (nice " + std::to_string(highPriorityNice) + "), sem tempo real.";
    case Grant::none:
        break;
    }
    return "Áudio em prioridade normal: o sistema não concedeu tempo real.";
}

void RealtimeScheduling::noteOnce(Grant grant, const std::function<void(const std::string&)>& log) {
    static std::atomic<bool> noted{false};
    if (!log || noted.exchange(true)) return;
    log(describe(grant));
}

}  // namespace veltrano
