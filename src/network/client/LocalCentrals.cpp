/*
 * Turns DNS-SD browse events into a sorted list of centrals. An added service gets a Service
 * record and a resolve of its own, whose answer becomes an Entry; a removed service loses both.
 * DNS-SD holds the raw address of each Service as callback context, so its resolve must be retired
 * before the record is freed. All replies arrive on this object's event loop, which is why the two
 * vectors need no lock.
 */
#include "client/LocalCentrals.h"

#include <arpa/inet.h>

#include <QString>
#include <QPointer>

#include <algorithm>
#include <chrono>

#include "client/DnsService.h"

namespace veltrano {

namespace {

constexpr const char* browseType = "_tolv-login._tcp.";
constexpr const char* browseDomain = "local.";
constexpr auto resolveTimeout = std::chrono::seconds(5);
constexpr std::uint16_t lowestServicePort = 3;  // the central's port is the service port − 2, at least 1

// UTF-8 bytes compare in code-point order, so composing first is all a scalar-value comparison needs.
std::string sortKey(const std::string& name) {
    // An "é" typed as e plus a combining accent becomes the single code point here, so both
    // spellings sort alike.
    return QString::fromStdString(name).normalized(QString::NormalizationForm_C).toStdString();
}

}  // namespace

struct LocalCentrals::Service {
    LocalCentrals* owner;
    std::uint32_t interfaceIndex;
    std::string name, type, domain;
    QPointer<DnsServiceOperation> resolve;  // cleared when a timed-out resolve is freed

    // Once retired, the resolve reads no more replies and so cannot call back into this Service.
    // Does nothing when no resolve is running.
    void stopResolving() {
        if (resolve) resolve->retire();
        resolve = nullptr;
    }
};

LocalCentrals::LocalCentrals(Log log, QObject* parent) : QObject(parent), log_(std::move(log)) {}

LocalCentrals::~LocalCentrals() { stop(); }

void LocalCentrals::start() {
    if (browser_) browser_->retire();
    browser_ = nullptr;
    // Pending resolves go before the list is emptied, or a late answer from the old search could
    // reach the new one.
    dropServices();
    entries_.clear();
    emit entriesChanged();

    prepareDnsService();
    DNSServiceRef ref = nullptr;
    const DNSServiceErrorType error = DNSServiceBrowse(
        &ref, 0, 0, browseType, browseDomain,
        [](DNSServiceRef, DNSServiceFlags flags, std::uint32_t interfaceIndex, DNSServiceErrorType error,
           const char* name, const char* type, const char* domain, void* context) {
            if (error != kDNSServiceErr_NoError) return;
            auto* self = static_cast<LocalCentrals*>(context);
            if (flags & kDNSServiceFlagsAdd) {
                self->found(interfaceIndex, name, type, domain);
            } else {
                self->removed(name, type, domain);
            }
        },
        this);
    if (error != kDNSServiceErr_NoError) {
        if (log_) log_(browsingUnavailableLine);
        return;
    }
    // The operation has already retired itself when this runs, so only the pointer is cleared.
    browser_ = new DnsServiceOperation(ref, this, [this](DNSServiceErrorType) { browser_ = nullptr; });
}

void LocalCentrals::stop() {
    if (browser_) browser_->retire();
    browser_ = nullptr;
    dropServices();
}

void LocalCentrals::dropServices() {
    for (auto& service : services_) service->stopResolving();
    services_.clear();
}

void LocalCentrals::found(std::uint32_t interfaceIndex, const char* name, const char* type, const char* domain) {
    // Allocated on the heap so that its address, given to DNS-SD below, stays the same when the
    // vector grows.
    auto owned = std::make_unique<Service>(Service{this, interfaceIndex, name, type, domain, nullptr});
    Service& service = *owned;
    services_.push_back(std::move(owned));

    DNSServiceRef ref = nullptr;
    const DNSServiceErrorType error = DNSServiceResolve(
        &ref, 0, interfaceIndex, name, type, domain,
        [](DNSServiceRef, DNSServiceFlags, std::uint32_t, DNSServiceErrorType error, const char*, const char* host,
           std::uint16_t port, std::uint16_t, const unsigned char*, void* context) {
            auto& service = *static_cast<Service*>(context);
            // Retiring from inside the callback is allowed because the reference is freed later,
            // on the event loop.
            service.stopResolving();  // one answer is all a listing needs, as with a timed resolve
            if (error == kDNSServiceErr_NoError) service.owner->resolved(service, host, ntohs(port));
        },
        &service);
    if (error != kDNSServiceErr_NoError) return;  // a failed resolve only leaves this central unlisted
    service.resolve = new DnsServiceOperation(ref, this);
    service.resolve->retireAfter(resolveTimeout);
}

void LocalCentrals::resolved(Service& service, const char* host, std::uint16_t port) {
    if (host == nullptr || *host == '\0') return;
    // Port 3 gives a central on port 1; port 2 would give 0, which nobody can connect to.
    if (port < lowestServicePort) return;

    const std::string id = service.domain + service.name;
    // A service that resolves again, perhaps on another interface, replaces its entry instead of
    // appearing twice. The new entry then sorts after others of the same name.
    std::erase_if(entries_, [&](const Entry& entry) { return entry.id == id; });
    entries_.push_back(Entry{id, service.name, host, static_cast<std::uint16_t>(port - 2)});
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return sortKey(a.name) < sortKey(b.name); });
    emit entriesChanged();
}

void LocalCentrals::removed(const char* name, const char* type, const char* domain) {
    // Must be built as in resolved(): domain "local." and name "Sala" give "local.Sala" in both
    // places.
    const std::string id = std::string(domain) + name;
    const auto before = entries_.size();
    std::erase_if(entries_, [&](const Entry& entry) { return entry.id == id; });
    std::erase_if(services_, [&](const std::unique_ptr<Service>& service) {
        if (service->name != name || service->type != type || service->domain != domain) return false;
        service->stopResolving();
        return true;
    });
    // A service that vanishes before it was resolved had no entry, so the view hears nothing.
    if (entries_.size() != before) emit entriesChanged();
}

}  // namespace veltrano
