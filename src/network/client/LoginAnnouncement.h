#pragma once

#include <QThread>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "protocol/LoginInfo.h"

class QTcpServer;

namespace veltrano {

namespace detail {
class LoginInfoService;
}

// A client that neither reads its record nor closes is dropped after this.
inline constexpr auto loginInfoLinger = std::chrono::seconds(2);

// The central's login-info service: plain TCP on the central's port + 2 that answers every
// connection with the encoded record and closes it, advertised on the local network as
// "_tolv-login._tcp" under the central's name.
//
// Everything it does runs on its own thread, "tolv.login.announcement"; the record never changes, so
// nothing is shared. Where no mDNS daemon runs, the TCP service still works and one line saying that
// local discovery is unavailable goes to `log`. `log` is called from that thread and must return
// at once.
class LoginAnnouncement {
public:
    using Log = std::function<void(const std::string&)>;

    // `info.port` is the central's connection port. Throws NetworkFailure(invalidConfiguration) when
    // it is over 65533: the service port would not exist. `linger` is always loginInfoLinger in the
    // application; a check that the service itself ends each connection stretches it, so that no
    // slowness of the machine lets the drop pass for that end.
    explicit LoginAnnouncement(const PasswordLogin::Info& info, Log log = {},
                               std::chrono::milliseconds linger = loginInfoLinger);
    // Cancels the service and stops its thread. Never destroy it from its own thread (`log`).
    ~LoginAnnouncement();
    LoginAnnouncement(const LoginAnnouncement&) = delete;
    LoginAnnouncement& operator=(const LoginAnnouncement&) = delete;

    // Returns once the service accepts connections. Throws NetworkFailure(rejected, text) when the
    // port cannot be opened and NetworkFailure(disconnected) once the service was cancelled.
    void start();

    // Withdraws the advertisement and stops accepting; returns once both are done. Connections
    // already accepted finish on their own. Safe to call again.
    void cancel();

    std::uint16_t servicePort() const { return servicePort_; }

private:
    std::uint16_t servicePort_;
    bool cancelled_ = false;  // touched only on the service's thread
    QThread thread_;
    detail::LoginInfoService* service_;
};

// Stops a listener that may live on another thread and returns once it no longer accepts; at once
// when it is already closed. Callable from any thread, the listener's own included.
void cancelListener(QTcpServer& listener);
inline void cancelListener(LoginAnnouncement& announcement) { announcement.cancel(); }

}  // namespace veltrano
