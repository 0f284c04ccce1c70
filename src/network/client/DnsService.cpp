/*
 * Drives a DNS-SD reference from the Qt event loop: a notifier watches the library's descriptor,
 * and each activation lets the library read replies and call its callbacks. Retiring disables the
 * notifier at once but defers the deletion, so a callback can end its own operation while the
 * library is still on the stack.
 */
#include "client/DnsService.h"

#include <QSocketNotifier>
#include <QTimer>

#include <mutex>

namespace veltrano {

DnsServiceOperation::DnsServiceOperation(DNSServiceRef ref, QObject* parent,
                                         std::function<void(DNSServiceErrorType)> onFailure)
    : QObject(parent), ref_(ref), onFailure_(std::move(onFailure)) {
    notifier_ = new QSocketNotifier(DNSServiceRefSockFD(ref_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        const DNSServiceErrorType error = DNSServiceProcessResult(ref_);
        // A disabled notifier means a callback retired the operation during this very call; its
        // error is then no news to the owner.
        if (error != kDNSServiceErr_NoError && notifier_->isEnabled()) {
            retire();
            if (onFailure_) onFailure_(error);
        }
    });
}

DnsServiceOperation::~DnsServiceOperation() {
    delete notifier_;  // before the descriptor it watches is closed
    DNSServiceRefDeallocate(ref_);
}

void DnsServiceOperation::retire() {
    notifier_->setEnabled(false);
    deleteLater();
}

void DnsServiceOperation::retireAfter(std::chrono::milliseconds timeout) {
    QTimer::singleShot(timeout, this, [this] { retire(); });
}

void prepareDnsService() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!qEnvironmentVariableIsSet("AVAHI_COMPAT_NOWARN")) qputenv("AVAHI_COMPAT_NOWARN", "1");
    });
}

}  // namespace veltrano
