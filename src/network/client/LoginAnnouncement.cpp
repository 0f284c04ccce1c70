#include "client/LoginAnnouncement.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <deque>

#include "client/DnsService.h"
#include "protocol/HandOffMark.h"
#include "protocol/Transport.h"
#include "protocol/VeltranoError.h"

namespace veltrano {

namespace {

constexpr std::uint16_t highestCentralPort = 65533;  // + 2 must still be a port
constexpr const char* serviceType = "_tolv-login._tcp";
constexpr std::size_t longestServiceName = 63;  // DNS-SD instance names, UTF-8 bytes
// Connections served at once. The record is a few hundred bytes, so real clients hold a place for
// milliseconds; beyond this the oldest is dropped, so a flood of clients that never finish cannot
// use up the process's descriptors, which the central's connections need.
constexpr std::size_t mostConnections = 32;
// Out of descriptors or memory, the listener rests this long before it accepts again.
constexpr auto acceptPause = std::chrono::milliseconds(100);

// Cut at a character boundary: a name cut inside a UTF-8 sequence would be refused by DNS-SD.
std::string serviceName(const std::string& name) {
    if (name.size() <= longestServiceName) return name;
    std::size_t end = longestServiceName;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

}  // namespace

namespace detail {

// Lives on the announcement's thread; owns the listener, the advertisement and the connections.
class LoginInfoService : public QObject {
public:
    LoginInfoService(QByteArray record, std::string name, std::uint16_t port, LoginAnnouncement::Log log,
                     std::chrono::milliseconds linger)
        : record_(std::move(record)), name_(std::move(name)), port_(port), log_(std::move(log)), linger_(linger) {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (auto* socket = server_.nextPendingConnection()) serve(socket);
        });
        connect(&server_, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
            // Qt pauses a listener whose accept failed; a lack of descriptors or memory passes.
            QTimer::singleShot(acceptPause, this, [this] {
                if (server_.isListening()) server_.resumeAccepting();
            });
        });
    }

    // Empty on success, else the reason the port could not be opened, in the operator's words.
    std::string open() {
        if (server_.isListening()) return {};
        if (!server_.listen(QHostAddress::Any, port_)) {
            return describe(transportReason(server_.serverError(), TransportStage::listening));
        }
        advertise();
        return {};
    }

    void close() {
        if (registration_) {
            registration_->retire();
            registration_ = nullptr;
        }
        server_.close();
    }

private:
    void advertise() {
        prepareDnsService();
        DNSServiceRef ref = nullptr;
        const DNSServiceErrorType error =
            DNSServiceRegister(&ref, 0, 0, name_.c_str(), serviceType, nullptr, nullptr, htons(port_), 0, nullptr,
                               &LoginInfoService::registered, this);
        if (error != kDNSServiceErr_NoError) {
            report(announcementUnavailableLine);
            return;
        }
        registration_ = new DnsServiceOperation(ref, this, [this](DNSServiceErrorType) {
            registration_ = nullptr;
            report(announcementUnavailableLine);
        });
    }

    static void DNSSD_API registered(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char*,
                                     const char*, const char*, void* context) {
        auto* self = static_cast<LoginInfoService*>(context);
        if (error == kDNSServiceErr_NoError || !self->registration_) return;
        self->registration_->retire();
        self->registration_ = nullptr;
        self->report(announcementUnavailableLine);
    }

    // The record goes out, then our side of the connection is shut for writing while whatever the
    // client sends is read and dropped: closing with unread input would reset the connection and
    // could take the record with it before the client has read it.
    void serve(QTcpSocket* socket) {
        while (served_.size() >= mostConnections) {
            QTcpSocket* oldest = served_.front();
            served_.pop_front();
            oldest->disconnect(this);
            oldest->abort();
            oldest->deleteLater();
        }
        served_.push_back(socket);
        connect(socket, &QObject::destroyed, this, [this, socket] {
            auto found = std::find(served_.begin(), served_.end(), socket);
            if (found != served_.end()) served_.erase(found);
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::errorOccurred, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
            if (socket->bytesToWrite() == 0) ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
        });
        auto* linger = new QTimer(socket);
        linger->setSingleShot(true);
        connect(linger, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        linger->start(linger_);
        socket->write(record_);
    }

    void report(const std::string& line) {
        if (log_) log_(line);
    }

    QByteArray record_;
    std::string name_;
    std::uint16_t port_;
    LoginAnnouncement::Log log_;
    std::chrono::milliseconds linger_;
    // Oldest first. Declared before the server, whose sockets it lists: it must outlive them.
    std::deque<QTcpSocket*> served_;
    QTcpServer server_{this};
    DnsServiceOperation* registration_ = nullptr;
};

}  // namespace detail

LoginAnnouncement::LoginAnnouncement(const PasswordLogin::Info& info, Log log, std::chrono::milliseconds linger) {
    if (info.port > highestCentralPort) {
        throw NetworkFailure(VeltranoError::invalidConfiguration, "Configuração ou convite inválido.");
    }
    servicePort_ = static_cast<std::uint16_t>(info.port + 2);
    const std::string encoded = PasswordLogin::encode(info);
    service_ = new detail::LoginInfoService(QByteArray(encoded.data(), static_cast<qsizetype>(encoded.size())),
                                            serviceName(info.name), servicePort_, std::move(log), linger);
    thread_.setObjectName("tolv.login.announcement");
    service_->moveToThread(&thread_);
    thread_.start();
}

LoginAnnouncement::~LoginAnnouncement() {
    auto* service = service_;
    runOn(service, [service] { delete service; });
    thread_.quit();
    thread_.wait();
}

void LoginAnnouncement::start() {
    std::string failure;
    bool cancelled = false;
    runOn(service_, [&] {
        if (cancelled_) {
            cancelled = true;
            return;
        }
        failure = service_->open();
    });
    if (cancelled) throw NetworkFailure(VeltranoError::disconnected, "Conexão encerrada.");
    if (!failure.empty()) {
        throw NetworkFailure(VeltranoError::rejected, "Não foi possível abrir o serviço de login por senha na porta " +
                                                          std::to_string(servicePort_) + ": " + failure);
    }
}

void LoginAnnouncement::cancel() {
    runOn(service_, [this] {
        cancelled_ = true;
        service_->close();
    });
}

void cancelListener(QTcpServer& listener) {
    QThread* owner = listener.thread();
    if (owner == QThread::currentThread() || !owner->isRunning()) {
        listener.close();
        return;
    }
    runOn(&listener, [&listener] { listener.close(); });
}

}  // namespace veltrano
