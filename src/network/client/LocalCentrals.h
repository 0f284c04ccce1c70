#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace veltrano {

class DnsServiceOperation;

// The centrals that advertise password login on the local network, for the sign-in view.
//
// Lives on the thread that creates it (the main thread for the view) and must run that thread's
// event loop: the browse and resolve replies are read there, so `entries` only changes there and
// every change is signalled with entriesChanged().
class LocalCentrals : public QObject {
    Q_OBJECT
public:
    struct Entry {
        std::string id;    // the service's domain followed by its name
        std::string name;  // the central's name
        std::string host;  // the resolved host name
        std::uint16_t port = 0;  // the central's connection port (advertised port − 2)

        bool operator==(const Entry&) const = default;
    };

    using Log = std::function<void(const std::string&)>;

    // `log` hears one line when local discovery is unavailable (no mDNS daemon); the list then stays
    // empty and nothing else is reported.
    explicit LocalCentrals(Log log = {}, QObject* parent = nullptr);
    ~LocalCentrals() override;

    // Begins a fresh search: the list is emptied first.
    void start();
    // Stops searching and resolving; the entries found so far stay.
    void stop();

    // Sorted by name, comparing Unicode scalar values after canonical composition (no locale; capitals
    // before small letters); entries with equal names keep their order.
    const std::vector<Entry>& entries() const { return entries_; }

signals:
    void entriesChanged();

private:
    struct Service;

    void found(std::uint32_t interfaceIndex, const char* name, const char* type, const char* domain);
    void removed(const char* name, const char* type, const char* domain);
    void resolved(Service& service, const char* host, std::uint16_t port);
    void dropServices();

    Log log_;
    std::vector<Entry> entries_;
    std::vector<std::unique_ptr<Service>> services_;
    DnsServiceOperation* browser_ = nullptr;
};

}  // namespace veltrano
