#pragma once

#include <dns_sd.h>

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace veltrano {

// One running DNS-SD operation (registration, browse or resolve) whose replies are read on the
// event loop of the thread that created it: the library hands its callbacks to whoever calls
// DNSServiceProcessResult, so they run on that thread and need no lock.
//
// The callbacks run inside processing; an owner that is done with the operation from within one
// calls retire(), which stops processing at once and frees the reference later on the same loop.
class DnsServiceOperation : public QObject {
    Q_OBJECT
public:
    // Takes ownership of a reference that DNS-SD initialised. `onFailure` hears a processing error
    // (the daemon went away); the operation is retired by then.
    DnsServiceOperation(DNSServiceRef ref, QObject* parent, std::function<void(DNSServiceErrorType)> onFailure = {});
    ~DnsServiceOperation() override;

    void retire();
    // Retires the operation when it is still running after `timeout`.
    void retireAfter(std::chrono::milliseconds timeout);

private:
    DNSServiceRef ref_;
    QSocketNotifier* notifier_ = nullptr;
    std::function<void(DNSServiceErrorType)> onFailure_;
};

// Call before the first DNS-SD call of the process: keeps Avahi's compatibility banner out of the log.
void prepareDnsService();

// The lines logged when the computer's mDNS daemon does not take a request (none runs, most often):
// everything still works by address, only discovery on the local network is missing. The daemon's
// error number means nothing to an operator and stays out of them.
inline constexpr const char* announcementUnavailableLine =
    "Descoberta na rede local indisponível: o serviço de descoberta deste computador (Avahi) não respondeu. "
    "A central segue funcionando; o login por senha continua pelo endereço da central.";
inline constexpr const char* browsingUnavailableLine =
    "Descoberta na rede local indisponível: o serviço de descoberta deste computador (Avahi) não respondeu. "
    "Informe o endereço da central.";

}  // namespace veltrano
