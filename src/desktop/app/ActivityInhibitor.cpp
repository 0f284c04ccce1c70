/*
 * Asks logind for the lock without waiting and keeps the returned descriptor until end(). begin()
 * and end() both advance a request number, and a reply is used only while its number is still
 * current. After a failure the lock still counts as wanted, so another begin() does nothing until
 * end() has been called.
 */
#include "app/ActivityInhibitor.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace veltrano {

ActivityInhibitor::ActivityInhibitor(Diagnostics& diagnostics) : diagnostics_(diagnostics) {}

ActivityInhibitor::ActivityInhibitor(Diagnostics& diagnostics, QDBusConnection bus)
    : diagnostics_(diagnostics), bus_(std::move(bus)) {}

void ActivityInhibitor::begin() {
    if (wanted_) return;
    wanted_ = true;
    const std::uint64_t request = ++request_;

    // The system bus is looked up only here, so a process that never runs a central never opens it.
    const QDBusConnection bus = bus_ ? *bus_ : QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        unavailable(bus.lastError().message());
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, "Inhibit");
    call << QString::fromUtf8(what) << QString::fromUtf8(who) << QString::fromUtf8(why) << QString::fromUtf8(mode);
    // Being a child of this object, a pending watcher is destroyed with it and its callback cannot
    // run afterwards.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, request](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
        if (request != request_) return;  // ended meanwhile: a granted lock closes with the reply
        if (reply.isError()) {
            unavailable(reply.error().message());
            return;
        }
        if (!reply.value().isValid()) {
            unavailable(QStringLiteral("resposta sem descritor."));
            return;
        }
        // This copy keeps the descriptor open once the reply is gone.
        lock_ = reply.value();
    });
}

void ActivityInhibitor::end() {
    wanted_ = false;
    // If begin() sent request 1, this makes the number 2, so the late reply no longer matches and
    // its lock is not stored.
    ++request_;
    lock_ = QDBusUnixFileDescriptor();
}

void ActivityInhibitor::unavailable(const QString& reason) {
    diagnostics_.record(unavailablePrefix + reason.toStdString());
}

}  // namespace veltrano
