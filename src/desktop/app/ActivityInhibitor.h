#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include <cstdint>
#include <optional>

#include "app/Diagnostics.h"

namespace veltrano {

// Keeps the computer from sleeping and from idling into sleep while the central runs: a "block"
// inhibitor lock of systemd-logind, taken over D-Bus. logind holds the lock for as long as we keep
// the file descriptor it hands back; closing it releases the lock. Where no logind answers (no
// system bus, a container, another init) one line goes to the diagnostic log and the central runs
// on without it.
//
// Lives on the main thread; the request is asynchronous, so taking the lock never holds up the
// user interface.
class ActivityInhibitor : public QObject {
public:
    static constexpr const char* service = "org.freedesktop.login1";
    static constexpr const char* path = "/org/freedesktop/login1";
    static constexpr const char* interface = "org.freedesktop.login1.Manager";
    static constexpr const char* what = "sleep:idle";
    static constexpr const char* who = "TOLV VELTRANO";
    static constexpr const char* why = "Central TOLV VELTRANO em operação";
    static constexpr const char* mode = "block";
    // Followed by D-Bus's own reason.
    static constexpr const char* unavailablePrefix =
        "Sem o systemd-logind: o computador pode suspender com a central em operação. ";

    // On the system bus.
    explicit ActivityInhibitor(Diagnostics& diagnostics);
    // On the given bus (tests: a private bus with a stand-in logind).
    ActivityInhibitor(Diagnostics& diagnostics, QDBusConnection bus);

    // Asks for the lock unless it is already wanted; at most one is ever held.
    void begin();
    // Releases the lock, or drops it as soon as a pending request returns.
    void end();

    // Begun and not ended, whether or not logind granted it.
    bool active() const { return wanted_; }
    // logind granted the lock and we hold it.
    bool held() const { return lock_.isValid(); }

private:
    void unavailable(const QString& reason);

    Diagnostics& diagnostics_;
    std::optional<QDBusConnection> bus_;
    bool wanted_ = false;
    std::uint64_t request_ = 0;  // a reply to an older request is dropped
    QDBusUnixFileDescriptor lock_;
};

}  // namespace veltrano
