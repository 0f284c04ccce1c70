/*
 * Answers button surfaces over HTTP, one request per connection, on a thread of its own. An
 * accepted descriptor becomes a Connection; its bytes go through ControlRequestReader, and the
 * result is either an immediate reply or a command posted to the handler's thread. The handler's
 * outcome is posted back and written out, after which the connection lingers until the peer
 * closes. Connections are touched on the server's thread only; the two threads share just the
 * command's stage and the pointer to the service, both under the link's lock.
 */
#include "studio/ControlServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "protocol/HandOffMark.h"
#include "protocol/TextRules.h"
#include "protocol/Transport.h"
#include "protocol/VeltranoError.h"
#include "studio/ControlRequest.h"

namespace veltrano {

namespace {

// Counts connections in every phase, lingering ones included, but not those already closed and
// waiting to be destroyed.
constexpr std::size_t connectionLimit = 32;

// Sent only after the command was withdrawn while still waiting, which is what makes "não foi
// executado" true.
constexpr const char* lateText = "Sem resposta a tempo; o comando não foi executado.";
constexpr const char* unencodableText = "Não foi possível codificar o estado.";
constexpr const char* unknownFailureText = "Falha ao executar o comando.";

const char* reasonPhrase(int code) { return code == 200 ? "OK" : "Error"; }

// Dumping throws when the text is not UTF-8, as an exception's what() may be; the answer then
// keeps its code and has an empty body.
std::string errorBody(const std::string& text) {
    try {
        return nlohmann::json{{"error", text}}.dump();
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

}  // namespace

namespace detail {

// What the server's thread and the handler's thread share about one command: whether the handler
// has taken it or the connection's deadline has withdrawn it. Whichever comes first decides.
struct ControlLink {
    // One lock per service, guarding `service` and the stage of all its exchanges. It is not
    // recursive and is not held while the handler runs.
    std::mutex lock;
    ControlService* service = nullptr;  // null once the service is gone
};

// One command on its way to the handler. The stage leaves `waiting` once, for `taken` or
// `withdrawn`, and does not change again. Connection and posted job share ownership, so either may
// go first.
struct ControlExchange {
    enum class Stage { waiting, taken, withdrawn };
    std::shared_ptr<ControlLink> link;
    std::uint64_t connection;
    Stage stage = Stage::waiting;  // guarded by link->lock
};

// Passes each accepted descriptor on without wrapping it; the callback owns it from then on and
// has to close it.
class ControlListener : public QTcpServer {
public:
    ControlListener(QObject* parent, std::function<void(int)> accepted) : QTcpServer(parent), accepted_(std::move(accepted)) {}

protected:
    // The raw descriptor rather than a QTcpSocket: a QTcpSocket closes itself when the peer shuts
    // its sending side, and a client that sends its request and then half-closes must still get
    // its answer.
    void incomingConnection(qintptr descriptor) override { accepted_(static_cast<int>(descriptor)); }

private:
    std::function<void(int)> accepted_;
};

// Everything here except run belongs to the server's thread once the object has been moved there.
// Callbacks name a connection by its id and look it up again, because it may have been closed in
// the meantime.
class ControlService : public QObject {
public:
    ControlService(std::string token, ControlServer::Handler handler, QObject* context, ControlLimits limits)
        : limits_(limits),
          token_(std::move(token)),
          handler_(std::make_shared<const ControlServer::Handler>(std::move(handler))),
          context_(context),
          link_(std::make_shared<ControlLink>()),
          listener_(new ControlListener(this, [this](int descriptor) { accept(descriptor); })) {
        link_->service = this;
    }

    ~ControlService() override {
        {
            // Cleared first, so that a handler finishing now finds no service to post to. The
            // guard must end before stop(), since close() takes the same lock.
            std::lock_guard guard(link_->lock);
            link_->service = nullptr;
        }
        stop();
    }

    // The bound port; throws when the port cannot be opened or the server was stopped.
    std::uint16_t open(std::uint16_t port, bool allowLAN) {
        if (stopped_) throw NetworkFailure(VeltranoError::disconnected);
        // When already listening, the socket stays as it is and its port is returned. Port 0 lets
        // the system choose one, so the answer comes from serverPort() and not from the argument.
        if (!listener_->isListening() &&
            !listener_->listen(allowLAN ? QHostAddress(QHostAddress::Any) : QHostAddress(QHostAddress::LocalHost), port))
            throw TransportFailure(transportReason(listener_->serverError(), TransportStage::listening),
                                   listener_->errorString().toStdString());
        return listener_->serverPort();
    }

    void stop() {
        // Final: from here on open() throws and accept() turns newcomers away. Closing the
        // connections withdraws the commands still waiting; one already taken runs to its end, and
        // its answer finds no connection.
        stopped_ = true;
        listener_->close();
        while (!connections_.empty()) close(connections_.begin()->first);
    }

    // The handler's outcome, back on the server's thread.
    void answer(std::uint64_t id, const std::shared_ptr<ControlExchange>& exchange, int code, const std::string& body) {
        // While the handler ran, the grace may have run out or the server stopped. The outcome is
        // dropped unless this very exchange is still the one the connection waits for.
        auto found = connections_.find(id);
        if (found == connections_.end() || found->second->exchange != exchange ||
            found->second->phase != Connection::Phase::withHandler)
            return;
        reply(id, code, body);
    }

private:
    // One accepted socket and owner of its descriptor. The phases only move forward: reading,
    // withHandler, answering, lingering; a refused request goes from reading straight to
    // answering.
    struct Connection {
        enum class Phase { reading, withHandler, answering, lingering };

        Connection(int descriptor, std::string_view token) : descriptor(descriptor), request(token) {}
        ~Connection() {
            // The notifiers go before the descriptor is closed: its number can be reused at once,
            // and they must not be left watching somebody else's socket.
            reader.reset();
            writer.reset();
            ::close(descriptor);
        }

        int descriptor;
        Phase phase = Phase::reading;
        ControlRequestReader request;
        // The peer has shut its sending side; it may still be reading, so the answer is sent all
        // the same.
        bool peerDone = false;
        // The handler's extra time is granted once; the next deadline closes the connection.
        bool graceGiven = false;
        std::shared_ptr<ControlExchange> exchange;
        std::string output;
        // Bytes of `output` the kernel has accepted so far, where the next send goes on.
        std::size_t sent = 0;
        std::unique_ptr<QSocketNotifier> reader;
        std::unique_ptr<QSocketNotifier> writer;
        std::unique_ptr<QTimer> timer;
    };

    void accept(int descriptor) {
        if (!stopped_ && connections_.size() >= connectionLimit) makeRoom();
        if (stopped_ || connections_.size() >= connectionLimit) {
            ::close(descriptor);
            return;
        }
        ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
        // Ids grow and are not reused, so a late callback cannot hit a newer connection, and the
        // map's order is the order of arrival.
        const std::uint64_t id = nextId_++;
        auto connection = std::make_unique<Connection>(descriptor, token_);
        connection->reader = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
        connect(connection->reader.get(), &QSocketNotifier::activated, this, [this, id] { readable(id); });
        connection->writer = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Write);
        // An idle socket is nearly always writable, so this notifier would fire without pause; it
        // is on only while an answer is stuck.
        connection->writer->setEnabled(false);
        connect(connection->writer.get(), &QSocketNotifier::activated, this, [this, id] { writable(id); });
        connection->timer = std::make_unique<QTimer>();
        connection->timer->setSingleShot(true);
        // A coarse timer may fire up to 5 % early: 250 ms of the connection's life.
        connection->timer->setTimerType(Qt::PreciseTimer);
        connect(connection->timer.get(), &QTimer::timeout, this, [this, id] { deadline(id); });
        // One span for reading, waiting for the handler and answering: neither arriving bytes nor
        // the reply restarts it.
        connection->timer->start(limits_.connectionLife);
        connections_.emplace(id, std::move(connection));
    }

    // Whoever can connect could otherwise hold every place by sending a byte now and then: the
    // oldest connection whose request head has not arrived whole goes, without an answer. Our
    // clients send their whole request as they connect, so strangers cycling through the places meet
    // other strangers first; a request already read is never dropped for a newcomer.
    void makeRoom() {
        // Ascending ids, so the first match is the oldest. If every head is complete nobody goes,
        // and accept() closes the newcomer instead.
        for (const auto& [id, connection] : connections_) {
            if (connection->phase == Connection::Phase::reading && !connection->request.headComplete()) {
                close(id);
                // close() has erased the entry the loop stands on, so the loop cannot go on.
                return;
            }
        }
    }

    Connection* find(std::uint64_t id) {
        auto found = connections_.find(id);
        return found == connections_.end() ? nullptr : found->second.get();
    }

    void readable(std::uint64_t id) {
        Connection* connection = find(id);
        if (!connection || connection->phase == Connection::Phase::withHandler ||
            connection->phase == Connection::Phase::answering)
            return;
        char chunk[controlReadSize];
        // At most controlReadSize bytes per activation; what is left makes the notifier fire
        // again. A request of 10000 bytes therefore takes at least three passes, and other
        // connections get their turn between them.
        const ssize_t count = ::recv(connection->descriptor, chunk, sizeof chunk, 0);
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        // The answer is out; whatever still arrives is thrown away until the peer closes or the
        // socket fails.
        if (connection->phase == Connection::Phase::lingering) {
            if (count <= 0) close(id);
            return;
        }
        if (count < 0) {
            close(id);
            return;
        }
        std::string_view received;
        if (count == 0) {
            connection->peerDone = true;
            // A socket at its end stays readable, so the notifier would fire over and over.
            connection->reader->setEnabled(false);
        } else {
            received = std::string_view(chunk, static_cast<std::size_t>(count));
        }

        const ControlRequest request = connection->request.read(received, connection->peerDone);
        switch (request.kind) {
        // Does not happen once the peer is done, as the reader then reports `drop`; no connection
        // is left waiting with its notifier off.
        case ControlRequest::Kind::incomplete: return;
        case ControlRequest::Kind::drop: close(id); return;
        case ControlRequest::Kind::refused: reply(id, request.code, {}); return;
        case ControlRequest::Kind::command: handOver(id, *connection, request.command); return;
        }
    }

    void handOver(std::uint64_t id, Connection& connection, const ControlCommand& command) {
        connection.phase = Connection::Phase::withHandler;
        // Nothing more is read while the handler works, so a peer that closes now is noticed only
        // when the answer is sent or while lingering.
        connection.reader->setEnabled(false);
        connection.exchange = std::make_shared<ControlExchange>();
        connection.exchange->link = link_;
        connection.exchange->connection = id;
        // Without a context the handler runs on the server's thread and holds up every other
        // connection meanwhile.
        QObject* context = context_ ? context_ : this;
        // The job holds shared ownership of handler and exchange and its own copy of the command,
        // but no pointer to the service, so it can still run after the service is gone.
        postTo(context, [handler = handler_, exchange = connection.exchange, command] { run(*handler, exchange, command); });
    }

    // On the handler's thread.
    static void run(const ControlServer::Handler& handler, const std::shared_ptr<ControlExchange>& exchange,
                    const ControlCommand& command) {
        {
            std::lock_guard guard(exchange->link->lock);
            // Withdrawn: the client was told the command did not run, or its connection is closed,
            // so the handler must not be called.
            if (exchange->stage != ControlExchange::Stage::waiting) return;
            exchange->stage = ControlExchange::Stage::taken;
        }
        // Stands for every failure below; only a status that was also encoded turns it into 200.
        int code = 409;
        std::string body;
        try {
            const ControlStatus status = handler(command);
            try {
                body = encode(status);
                code = 200;
            } catch (const ControlCodingError&) {
                body = errorBody(unencodableText);
            }
        } catch (const std::exception& error) {
            body = errorBody(error.what());
        } catch (...) {
            body = errorBody(unknownFailureText);
        }
        // Held across the post: the destructor needs this lock to clear the pointer, so the
        // service cannot go between the check and the use.
        std::lock_guard guard(exchange->link->lock);
        if (ControlService* service = exchange->link->service) {
            postTo(service, [service, exchange, code, body] { service->answer(exchange->connection, exchange, code, body); });
        }
    }

    void deadline(std::uint64_t id) {
        Connection* connection = find(id);
        if (!connection) return;
        // While reading, answering or lingering, time is simply up. With the handler, the first
        // deadline either withdraws the command or grants the grace, and the second closes without
        // an answer.
        if (connection->phase != Connection::Phase::withHandler || connection->graceGiven) {
            close(id);
            return;
        }
        bool withdrawn = false;
        {
            std::lock_guard guard(link_->lock);
            // Test and change under one lock, as in run(): either the handler has the command or
            // the client hears that it was not executed, not both.
            if (connection->exchange->stage == ControlExchange::Stage::waiting) {
                connection->exchange->stage = ControlExchange::Stage::withdrawn;
                withdrawn = true;
            }
        }
        // Outside the lock, because a failing send in reply() ends in close(), which locks it
        // again.
        if (withdrawn) {
            reply(id, 409, errorBody(lateText));
        } else {
            connection->graceGiven = true;
            connection->timer->start(limits_.takenCommandGrace);
        }
    }

    // The connection must still exist, since at() throws otherwise. The send is tried at once and
    // may close the connection, so callers must not touch it afterwards.
    void reply(std::uint64_t id, int code, const std::string& body) {
        Connection& connection = *connections_.at(id);
        connection.phase = Connection::Phase::answering;
        connection.reader->setEnabled(false);
        // Content-Length counts bytes, not characters: an "ã" in an error text adds two. A refusal
        // has an empty body and says 0.
        connection.output = "HTTP/1.1 " + std::to_string(code) + " " + reasonPhrase(code) +
                            "\r\nContent-Type: application/json\r\nCache-Control: no-store\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        connection.sent = 0;
        writable(id);
    }

    void writable(std::uint64_t id) {
        Connection* connection = find(id);
        if (!connection || connection->phase != Connection::Phase::answering) return;
        while (connection->sent < connection->output.size()) {
            // MSG_NOSIGNAL makes a vanished peer an error of this call; otherwise SIGPIPE could
            // end the whole process.
            const ssize_t count = ::send(connection->descriptor, connection->output.data() + connection->sent,
                                         connection->output.size() - connection->sent, MSG_NOSIGNAL);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The kernel's buffer is full. `sent` keeps the place, and the notifier calls back
                // here when there is room.
                connection->writer->setEnabled(true);
                return;
            }
            if (count < 0) {
                close(id);
                return;
            }
            connection->sent += static_cast<std::size_t>(count);
        }
        connection->writer->setEnabled(false);
        ::shutdown(connection->descriptor, SHUT_WR);
        if (connection->peerDone) {
            close(id);
            return;
        }
        // Closing with received bytes unread can make TCP reset the connection and cost the peer
        // the answer, so the rest is drained first, for no longer than lingerLimit.
        connection->phase = Connection::Phase::lingering;
        connection->reader->setEnabled(true);
        connection->timer->start(limits_.lingerLimit);
    }

    // A connection may be closed from inside its own notifier's signal, so its objects go only once
    // control is back in the event loop; it stops counting against the limit at once.
    void close(std::uint64_t id) {
        auto found = connections_.find(id);
        if (found == connections_.end()) return;
        Connection& connection = *found->second;
        // A command nobody has taken yet must not run for a client that is gone; one already taken
        // is left alone.
        if (connection.exchange) {
            std::lock_guard guard(link_->lock);
            if (connection.exchange->stage == ControlExchange::Stage::waiting)
                connection.exchange->stage = ControlExchange::Stage::withdrawn;
        }
        connection.reader->setEnabled(false);
        connection.writer->setEnabled(false);
        connection.timer->stop();
        // Only ownership moves, so the object keeps its address and code further up the call stack
        // can finish with it.
        closed_.push_back(std::move(found->second));
        connections_.erase(found);
        // The first of a batch posts the clean-up for all: three closed in one pass are destroyed
        // by a single call.
        if (closed_.size() == 1) postTo(this, [this] { closed_.clear(); });
    }

    const ControlLimits limits_;
    // Every connection's reader holds a view of this text, so it is declared before the containers
    // below and destroyed after them.
    const std::string token_;
    const std::shared_ptr<const ControlServer::Handler> handler_;
    // Not owned; it must exist whenever a command is handed over. Null means the server's thread.
    QObject* const context_;
    const std::shared_ptr<ControlLink> link_;
    ControlListener* listener_;
    bool stopped_ = false;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;
    std::vector<std::unique_ptr<Connection>> closed_;
};

}  // namespace detail

ControlServer::ControlServer(std::uint16_t port, bool allowLAN, std::string token, Handler handler, QObject* context,
                             ControlLimits limits)
    : port_(port), allowLAN_(allowLAN) {
    // Counted in characters rather than bytes, and checked before the service is allocated, so the
    // throw leaves nothing behind.
    if (characterCount(token) < shortestToken) throw NetworkFailure(VeltranoError::invalidConfiguration);
    service_ = new detail::ControlService(std::move(token), std::move(handler), context, limits);
    thread_.setObjectName("veltrano.control.http");
    // Moved before the thread starts and without a parent, which Qt requires; the listener, being
    // a child, moves along.
    service_->moveToThread(&thread_);
    thread_.start();
}

ControlServer::~ControlServer() {
    auto* service = service_;
    // Notifiers and timers have to be destroyed on the thread they live in, so the service is
    // deleted there, while the event loop still runs.
    runOn(service, [service] { delete service; });
    thread_.quit();
    thread_.wait();
}

void ControlServer::start() {
    std::uint16_t bound = 0;
    bool ran = false;  // stays false when the server's thread cannot run an event loop
    std::exception_ptr failure;
    runOn(service_, [&] {
        ran = true;
        try {
            bound = service_->open(port_, allowLAN_);
        } catch (...) {
            // An exception must not escape into the other thread's event loop; it is carried over
            // and rethrown to the caller.
            failure = std::current_exception();
        }
    });
    if (failure) std::rethrow_exception(failure);
    if (!ran) throw NetworkFailure(VeltranoError::disconnected);
    // Set only on success; a requested port 0 becomes the real one.
    port_ = bound;
}

void ControlServer::stop() {
    auto* service = service_;
    // A handler that runs here for want of a context may call stop(); the service is then stopped
    // directly, with no hand-over to the thread that is already running.
    if (QThread::currentThread() == &thread_) {
        service->stop();
        return;
    }
    runOn(service, [service] { service->stop(); });
}

}  // namespace veltrano
