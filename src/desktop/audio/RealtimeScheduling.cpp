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
#include <mutex>
#include <optional>

namespace veltrano {

namespace {

const QString rtkitService = QStringLiteral("org.freedesktop.RealtimeKit1");
const QString rtkitPath = QStringLiteral("/org/freedesktop/RealtimeKit1");
constexpr int rtkitTimeoutMs = 1000;  // a missing or stuck rtkit must not hold the audio's start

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
        if (!rtkitReady()) return false;
        const auto most = rtkitProperty(QStringLiteral("MaxRealtimePriority"));
        const int granted = std::min(wanted, most ? most->toInt() : wanted);
        return granted >= 1 && rtkitCall("MakeThreadRealtime", thread, QVariant::fromValue(static_cast<quint32>(granted)));
    };
    means.rtkitHighPriority = [](pid_t thread, int nice) {
        return rtkitCall("MakeThreadHighPriority", thread, QVariant::fromValue(static_cast<qint32>(nice)));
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
