#include "protocol/Wire.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <openssl/crypto.h>
#include <cstdio>
#include <future>
#include <optional>

#include "protocol/Frame.h"
#include "protocol/HandOffMark.h"
#include "protocol/VeltranoError.h"
#include "protocol/WireThreads.h"

namespace veltrano {

namespace {

// Decrypted bytes a socket holds for a receiver that is not asking; beyond that TCP holds the
// peer back, so a flooding peer costs no memory.
constexpr qint64 readBufferBytes = 64 * 1024;

// A close waits this long for a clean TLS shutdown before the socket is aborted.
constexpr int closeGraceMilliseconds = 1000;

void trace(const QString& state) {
    if (qEnvironmentVariable("VELTRANO_NETWORK_DEBUG") != QLatin1String("1")) return;
    std::printf("Wire: %s\n", state.toUtf8().constData());
    std::fflush(stdout);
}

std::exception_ptr disconnectedError() { return std::make_exception_ptr(NetworkFailure(VeltranoError::disconnected)); }

}  // namespace

namespace detail {

enum class WireState { setup, preparing, ready, failed, cancelled };

// The socket's side of a Wire. Lives on its wire thread; every member is touched only there. It
// reaches the Wire's shared fields through a weak reference, because a callback it runs may drop
// the last reference to the Wire. It outlives its Wire by a moment (its end is queued to its
// thread): once the Wire's last reference is gone it starts no delivery or completion.
class WireEngine : public QObject {
public:
    using Receiver = std::pair<std::function<void(Message)>, std::function<void(std::exception_ptr)>>;

    explicit WireEngine(std::shared_ptr<const TransportParameters> parameters) : parameters(std::move(parameters)) {}

    void setUpClient(std::weak_ptr<Wire> wire, const QString& host, quint16 port) {
        owner = std::move(wire);
        client = true;
        peerHost = host;
        peerPort = port;
        makeSocket();
        connectTimer = new QTimer(this);
        connectTimer->setSingleShot(true);
        connectTimer->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(connectTimeout));
        connect(connectTimer, &QTimer::timeout, this, [this] {
            fail(std::make_exception_ptr(TransportFailure(TransportFailure::Reason::timedOut, "Connection timed out")),
                 QStringLiteral("Connection timed out"));
        });
    }

    void setUpServer(std::weak_ptr<Wire> wire, qintptr descriptor) {
        owner = std::move(wire);
        stage = TransportStage::handshaking;  // the connection is already there
        makeSocket();
        if (!socket->setSocketDescriptor(descriptor)) {
            ::close(static_cast<int>(descriptor));
            adoptionError = socket->errorString();
            return;
        }
        applySocketOptions(*socket);
    }

    void begin() {
        if (state != WireState::setup) return;
        setState(WireState::preparing);
        if (client) {
            connectTimer->start();
            socket->connectToHostEncrypted(peerHost, peerPort);
        } else if (!adoptionError.isEmpty()) {
            fail(std::make_exception_ptr(TransportFailure(TransportFailure::Reason::other, adoptionError.toStdString())),
                 adoptionError);
        } else {
            socket->startServerEncryption();
        }
    }

    // Writes the admitted frames, oldest first, each as one write followed by a flush so that its
    // encrypted end is known.
    // Frames admitted while a drain is under way on this thread (from a callback it runs) are
    // taken by that drain once its own batch is out, so they never overtake it.
    void drain() {
        if (draining) {
            drainAgain = true;
            return;
        }
        draining = true;
        do {
            drainAgain = false;
            drainBatch();
        } while (drainAgain && !detached);
        draining = false;
    }

private:
    void drainBatch() {
        auto wire = owner.lock();
        if (!wire) return;
        std::deque<Wire::Outgoing> batch;
        {
            std::lock_guard guard(wire->lock);
            wire->drainPosted = false;
            if (state != WireState::ready) return;  // they leave once the handshake is done
            batch.swap(wire->outbox);
        }
        while (!batch.empty()) {
            Wire::Outgoing& frame = batch.front();
            socket->write(reinterpret_cast<const char*>(frame.frame.data()), static_cast<qint64>(frame.frame.size()));
            socket->flush();
            if (state != WireState::ready) {
                // The connection ended during this write; this frame and the rest fail as the
                // frames before them did.
                failUnsent(*wire, batch);
                return;
            }
            inFlight.push_back({cipherHandedOver + static_cast<std::uint64_t>(socket->encryptedBytesToWrite()), std::move(frame.completion)});
            batch.pop_front();
        }
        completeProcessed();
    }

public:
    void beginReceive(Receiver next) {
        if (detached) return;
        receiver = std::move(next);
        serveReceive();
    }

    // The owner's close: nothing more is sent or delivered.
    void cancel() {
        if (detached || ownerClosed) return;
        ownerClosed = true;
        reader = FrameReader();
        if (state != WireState::failed && state != WireState::cancelled) setState(WireState::cancelled);
        if (connectTimer) connectTimer->stop();
        if (socket) {
            socket->disconnect(this);
            if (socket->state() == QAbstractSocket::ConnectedState && socket->isEncrypted() &&
                socket->bytesToWrite() == 0 && socket->encryptedBytesToWrite() == 0) {
                // Nothing of ours is left unsent: a clean TLS shutdown, with a bound. Its closing
                // alert goes to the kernel now: the socket may be gone before the event loop would
                // write it (a central that ends with the application).
                socket->disconnectFromHost();
                socket->flush();
                if (socket->state() != QAbstractSocket::UnconnectedState) {
                    QTimer::singleShot(closeGraceMilliseconds, socket, [s = socket] { s->abort(); });
                }
            } else {
                socket->abort();
            }
        }
        finish(disconnectedError());
    }

    // The Wire is being destroyed: stop everything without calling anyone.
    void detach() {
        detached = true;
        owner.reset();
        if (connectTimer) connectTimer->stop();
        if (socket) {
            socket->disconnect(this);
            socket->abort();
        }
        receiver.reset();
        inFlight.clear();
    }

private:
    struct Flying {
        std::uint64_t end;  // position in the encrypted stream just after this frame
        Wire::Completion completion;
    };

    void makeSocket() {
        socket = new QSslSocket(this);
        socket->setSslConfiguration(tlsConfiguration());
        socket->setReadBufferSize(readBufferBytes);
        connect(socket, &QSslSocket::preSharedKeyAuthenticationRequired, this, [this](QSslPreSharedKeyAuthenticator* authenticator) {
            const PreSharedKey* key = nullptr;
            if (client) {
                keyAsked = true;
                if (!parameters->keys.empty()) key = &parameters->keys.front();
                if (key) authenticator->setIdentity(QByteArray::fromStdString(key->identity));
            } else {
                const std::string identity = authenticator->identity().toStdString();
                key = parameters->find(identity);
                if (auto wire = owner.lock()) {
                    std::lock_guard guard(wire->lock);
                    wire->offeredIdentity = identity;
                }
            }
            // An unknown identity gets no key, and the handshake fails.
            if (key) authenticator->setPreSharedKey(QByteArray(reinterpret_cast<const char*>(key->key.data()), static_cast<qsizetype>(key->key.size())));
        });
        connect(socket, &QSslSocket::connected, this, [this] {
            if (connectTimer) connectTimer->stop();
            stage = TransportStage::handshaking;
            applySocketOptions(*socket);
            if (client && applyClientSocketOptions(*socket)) {
                if (auto wire = owner.lock()) wire->unsentProbe = static_cast<int>(socket->socketDescriptor());
            }
        });
        connect(socket, &QSslSocket::encrypted, this, [this] {
            if (state != WireState::preparing) return;
            stage = TransportStage::established;
            if (auto wire = owner.lock()) {
                std::lock_guard guard(wire->lock);
                wire->progress = Wire::Handshake::established;
            }
            setState(WireState::ready);
            drain();
            serveReceive();
        });
        connect(socket, &QSslSocket::encryptedBytesWritten, this, [this](qint64 bytes) {
            if (!client && state == WireState::preparing) {
                // Our part of the handshake went out: the client's greeting was complete and valid.
                if (auto wire = owner.lock()) {
                    std::lock_guard guard(wire->lock);
                    if (wire->progress == Wire::Handshake::waiting) wire->progress = Wire::Handshake::answered;
                }
            }
            cipherHandedOver += static_cast<std::uint64_t>(bytes);
            completeProcessed();
        });
        connect(socket, &QSslSocket::readyRead, this, [this] { serveReceive(); });
        connect(socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::RemoteHostClosedError) {
                peerEnded();
            } else {
                fail(std::make_exception_ptr(TransportFailure(transportReason(error, stage), socket->errorString().toStdString())),
                     socket->errorString());
            }
        });
        connect(socket, &QSslSocket::disconnected, this, [this] { peerEnded(); });
    }

    void setState(WireState next, const QString& detail = {}) {
        if (next == state) return;
        state = next;
        switch (next) {
        case WireState::setup: trace(QStringLiteral("setup")); break;
        case WireState::preparing: trace(QStringLiteral("preparing")); break;
        case WireState::ready: trace(QStringLiteral("ready")); break;
        case WireState::failed: trace(QStringLiteral("failed(%1)").arg(detail)); break;
        case WireState::cancelled: trace(QStringLiteral("cancelled")); break;
        }
    }

    bool hasEnded() const { return state == WireState::failed || state == WireState::cancelled; }

    // Frames whose last encrypted byte the kernel has taken are processed.
    void completeProcessed() {
        while (!inFlight.empty() && inFlight.front().end <= cipherHandedOver) {
            Wire::Completion completion = std::move(inFlight.front().completion);
            inFlight.pop_front();
            auto wire = owner.lock();
            if (!wire) return;
            {
                std::lock_guard guard(wire->lock);
                --wire->pending;
            }
            if (completion) completion(nullptr);
            if (detached) return;
        }
    }

    // Keeps what the peer sent before it ended, so that complete frames are still delivered.
    void salvageReceived() {
        if (!socket || ownerClosed) return;
        QByteArray rest = socket->readAll();
        reader.feed(std::string_view(rest.constData(), static_cast<std::size_t>(rest.size())));
    }

    void peerEnded() {
        if (detached || ownerClosed) return;
        salvageReceived();
        if (hasEnded()) {
            serveReceive();
            return;
        }
        if (client && stage == TransportStage::handshaking && keyAsked) {
            // The central answered our greeting and asked for our key, then went away instead of
            // finishing the handshake: it does not hold that key for that identity.
            fail(std::make_exception_ptr(TransportFailure(TransportFailure::Reason::keyMismatch,
                                                          socket->errorString().toStdString())),
                 socket->errorString());
            return;
        }
        if (connectTimer) connectTimer->stop();
        setState(WireState::failed, socket->errorString());
        finish(disconnectedError());
        runOnClose();
    }

    void fail(std::exception_ptr reason, const QString& text) {
        if (detached || hasEnded()) return;
        if (connectTimer) connectTimer->stop();
        setState(WireState::failed, text);
        salvageReceived();
        socket->disconnect(this);
        socket->abort();
        finish(reason);
        runOnClose();
    }

    void runOnClose() {
        auto wire = owner.lock();
        if (!wire) return;
        Wire::OnClose callback = wire->onClose;  // a copy: the callback may release the Wire
        if (callback) callback();
    }

    void failUnsent(Wire& wire, std::deque<Wire::Outgoing>& unsent) {
        {
            std::lock_guard guard(wire.lock);
            wire.pending -= static_cast<int>(unsent.size());
        }
        auto reason = endReason ? endReason : disconnectedError();
        for (auto& frame : unsent) {
            if (frame.completion) frame.completion(reason);
        }
        unsent.clear();
    }

    // The connection is over: refuse further frames, fail every frame not yet processed (the
    // oldest first) and tell an outstanding receive once the complete frames are used up.
    void finish(std::exception_ptr reason) {
        endReason = reason;
        auto wire = owner.lock();
        if (!wire) {
            // The Wire is gone: its frames fail silently, as they would have when it went.
            inFlight.clear();
            receiver.reset();
            return;
        }
        std::deque<Wire::Outgoing> unsent;
        {
            std::lock_guard guard(wire->lock);
            wire->ended = true;
            if (!wire->endedBy) wire->endedBy = reason;
            unsent.swap(wire->outbox);
            wire->pending -= static_cast<int>(unsent.size());
        }
        std::deque<Flying> flying;
        flying.swap(inFlight);
        for (auto& frame : flying) {
            {
                std::lock_guard guard(wire->lock);
                --wire->pending;
            }
            if (frame.completion) frame.completion(reason);
        }
        for (auto& frame : unsent) {
            if (frame.completion) frame.completion(reason);
        }
        serveReceive();
    }

    // Serves the outstanding receive from buffered bytes, reading from the socket only as much as
    // the frame under way still needs.
    void serveReceive() {
        while (receiver && !detached) {
            std::optional<std::string> json;
            try {
                json = reader.next();
            } catch (...) {
                deliverFailure(std::current_exception());
                return;
            }
            if (json) {
                try {
                    deliverMessage(decodeMessage(*json));
                } catch (...) {
                    deliverFailure(std::current_exception());
                }
                return;
            }
            if (!ownerClosed && state == WireState::ready && socket->bytesAvailable() > 0) {
                qint64 wanted = std::min<qint64>(static_cast<qint64>(reader.missing()), socket->bytesAvailable());
                QByteArray bytes = socket->read(wanted);
                reader.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
                continue;
            }
            if (endReason) deliverFailure(endReason);
            return;
        }
    }

    // The outstanding receive, taken; nothing when the Wire is gone. The Wire is not held while the
    // receiver runs: whoever waits for it then lets the Wire go on their own thread, as is usual.
    std::optional<Receiver> takeReceiver() {
        std::optional<Receiver> taken;
        taken.swap(receiver);
        auto wire = owner.lock();
        if (!wire) return std::nullopt;
        std::lock_guard guard(wire->lock);
        wire->receiving = false;
        return taken;
    }

    void deliverMessage(Message message) {
        if (auto taken = takeReceiver()) taken->first(std::move(message));
    }
    void deliverFailure(std::exception_ptr error) {
        if (auto taken = takeReceiver()) taken->second(error);
    }

    std::weak_ptr<Wire> owner;
    const std::shared_ptr<const TransportParameters> parameters;
    QSslSocket* socket = nullptr;
    QTimer* connectTimer = nullptr;  // client only
    bool client = false;
    TransportStage stage = TransportStage::connecting;  // how far the connection had come
    bool keyAsked = false;  // client: the central answered our greeting and the handshake wanted our key
    QString peerHost;
    quint16 peerPort = 0;
    QString adoptionError;
    WireState state = WireState::setup;
    bool ownerClosed = false;
    bool detached = false;
    bool draining = false;    // drain() is on this thread's stack
    bool drainAgain = false;  // frames came while it was
    std::uint64_t cipherHandedOver = 0;  // encrypted bytes the kernel has taken so far
    std::deque<Flying> inFlight;          // written to the socket, in stream order
    FrameReader reader;
    std::optional<Receiver> receiver;
    std::exception_ptr endReason;  // set once the connection is over
};

}  // namespace detail

using detail::WireEngine;

Wire::Wire(std::shared_ptr<const TransportParameters> parameters, OnClose onClose, QThread* host)
    : parameters(std::move(parameters)), onClose(std::move(onClose)) {
    if (!QCoreApplication::instance()) throw std::logic_error("a Wire needs a QCoreApplication");
    if (!this->parameters) throw std::logic_error("a Wire needs transport parameters");
    if (host) {
        thread = host;
    } else {
        threads = detail::WireThreads::shared();  // no thread to be had: this connection fails alone
        thread = threads->take();
    }
    engine = new WireEngine(this->parameters);
    engine->moveToThread(thread);
}

std::shared_ptr<Wire> Wire::toCentral(const std::string& host, std::uint16_t port,
                                      std::shared_ptr<const TransportParameters> parameters, OnClose onClose) {
    std::shared_ptr<Wire> wire(new Wire(std::move(parameters), std::move(onClose)));
    std::weak_ptr<Wire> weak = wire;
    QString peer = QString::fromStdString(host);
    wire->post([weak, peer, port](WireEngine& engine) { engine.setUpClient(weak, peer, port); });
    return wire;
}

std::shared_ptr<Wire> Wire::fromAccepted(qintptr descriptor, std::shared_ptr<const TransportParameters> parameters,
                                         OnClose onClose, QThread* host) {
    std::shared_ptr<Wire> wire;
    try {
        wire.reset(new Wire(std::move(parameters), std::move(onClose), host));
    } catch (...) {
        ::close(static_cast<int>(descriptor));
        throw;
    }
    std::weak_ptr<Wire> weak = wire;
    wire->post([weak, descriptor](WireEngine& engine) { engine.setUpServer(weak, descriptor); });
    return wire;
}

// Never waits: the wire thread may be running a callback that waits for the destroyer. The engine
// ends on its thread a moment later; until then it sees the Wire gone and delivers nothing.
Wire::~Wire() {
    if (onWireThread()) {
        // Released from one of the engine's own callbacks, which is still under way.
        engine->detach();
        engine->deleteLater();
    } else {
        postTo(engine, [e = engine] {
            e->detach();
            e->deleteLater();
        });
    }
    if (threads) threads->release(thread);
}

void Wire::post(std::function<void(WireEngine&)> work) {
    postTo(engine, [e = engine, work = std::move(work)] { work(*e); });
}

void Wire::drainHere() { engine->drain(); }

bool Wire::onWireThread() const { return QThread::currentThread() == thread; }

void Wire::requireOtherThread(const char* operation) const {
    // Any wire thread: it may serve this Wire's socket or the peer's.
    if (onWireThread() || (threads && threads->onPoolThread())) throw std::logic_error(std::string("Wire::") + operation + " would block its own thread");
}

void Wire::start() {
    {
        std::lock_guard guard(lock);
        if (started) return;
        started = true;
    }
    post([](WireEngine& engine) { engine.begin(); });
}

void Wire::close() {
    {
        std::lock_guard guard(lock);
        ended = true;
    }
    post([](WireEngine& engine) { engine.cancel(); });
    if (onClose) onClose();
}

void Wire::endFromWire(std::exception_ptr) {
    {
        std::lock_guard guard(lock);
        if (ended) return;  // the end that failed the frame has run the close callback already
        ended = true;
    }
    post([](WireEngine& engine) { engine.cancel(); });
    if (onClose) onClose();
}

std::exception_ptr Wire::admit(Bytes frame, bool media, Completion completion) {
    bool postDrain = false;
    {
        std::lock_guard guard(lock);
        if (ended) return endedBy ? endedBy : disconnectedError();
        if (pending >= (media ? mediaBacklog : controlBacklog) || (media && kernelHoldsTooMuch())) {
            return std::make_exception_ptr(NetworkFailure(VeltranoError::congested));
        }
        ++pending;
        outbox.push_back({std::move(frame), media, std::move(completion)});
        postDrain = !drainPosted;
        drainPosted = true;
    }
    if (!postDrain) return nullptr;
    if (threads) {
        threads->drainSoon(thread, weak_from_this());
    } else if (onWireThread()) {
        // Admitted on its own host thread (a server fanning a frame out to its listeners): written
        // now, as a bare forwarder writes, rather than a turn of the event loop later. Completions
        // given with a context still reach it queued.
        engine->drain();
    } else {
        post([](WireEngine& engine) { engine.drain(); });
    }
    return nullptr;
}

void Wire::send(const Message& message) {
    requireOtherThread("send");
    auto frame = encodeFrame(message);
    auto done = std::make_shared<std::promise<void>>();
    auto processed = done->get_future();
    auto refused = admit(std::move(frame), false, [done](std::exception_ptr error) {
        if (error) done->set_exception(error);
        else done->set_value();
    });
    if (refused) std::rethrow_exception(refused);
    processed.get();
}

void Wire::send(const Message& message, QObject* context, Completion done) {
    QPointer<QObject> target(context);
    auto deliver = [target, done](std::exception_ptr error) {
        if (target) postTo(target.data(), [done, error] { done(error); });
    };
    std::exception_ptr refused;
    try {
        refused = admit(encodeFrame(message), false, deliver);
    } catch (...) {
        refused = std::current_exception();
    }
    if (refused) deliver(refused);
}

void Wire::submit(const Message& message, bool media, Completion onError) {
    std::exception_ptr refused;
    try {
        refused = admit(encodeFrame(message), media, [onError](std::exception_ptr error) {
            if (error && onError) onError(error);
        });
    } catch (...) {
        refused = std::current_exception();
    }
    if (refused && onError) onError(refused);
}

void Wire::sendMedia(const Message& message) { sendMediaFrame(encodeFrame(message)); }

void Wire::sendMediaFrame(Bytes frame) {
    std::weak_ptr<Wire> weak = weak_from_this();
    auto refused = admit(std::move(frame), true, [weak](std::exception_ptr error) {
        if (!error) return;
        if (auto wire = weak.lock()) wire->endFromWire(error);
    });
    if (refused) std::rethrow_exception(refused);
}

void Wire::beginReceive(std::function<void(Message)> onMessage, std::function<void(std::exception_ptr)> onFailure) {
    {
        std::lock_guard guard(lock);
        if (receiving) throw std::logic_error("Wire: a receive is already outstanding");
        receiving = true;
    }
    post([receiver = WireEngine::Receiver(std::move(onMessage), std::move(onFailure))](WireEngine& engine) mutable {
        engine.beginReceive(std::move(receiver));
    });
}

Message Wire::receive() {
    requireOtherThread("receive");
    auto result = std::make_shared<std::promise<Message>>();
    auto next = result->get_future();
    beginReceive([result](Message message) { result->set_value(std::move(message)); },
                 [result](std::exception_ptr error) { result->set_exception(error); });
    return next.get();
}

void Wire::receive(QObject* context, std::function<void(Message)> onMessage, std::function<void(std::exception_ptr)> onFailure) {
    QPointer<QObject> target(context);
    beginReceive(
        [target, onMessage = std::move(onMessage)](Message message) {
            if (target) postTo(target.data(), [onMessage, message = std::move(message)] { onMessage(message); });
        },
        [target, onFailure = std::move(onFailure)](std::exception_ptr error) {
            if (target) postTo(target.data(), [onFailure, error] { onFailure(error); });
        });
}

// The kernel may take more than the bound on unsent bytes in one write (it grows its last buffer
// without checking), so the bound is checked here too: audio the link cannot carry now is refused.
bool Wire::kernelHoldsTooMuch() const {
    const int descriptor = unsentProbe;
    if (descriptor < 0 || ended) return false;
    int unsent = 0;
    return ::ioctl(descriptor, SIOCOUTQNSD, &unsent) == 0 && unsent >= clientUnsentBytes;
}

int Wire::inFlight() const {
    std::lock_guard guard(lock);
    return pending;
}

bool Wire::receiveOutstanding() const {
    std::lock_guard guard(lock);
    return receiving;
}

Wire::Handshake Wire::handshake() const {
    std::lock_guard guard(lock);
    return progress;
}

std::string Wire::peerIdentity() const {
    std::lock_guard guard(lock);
    return offeredIdentity;
}

}  // namespace veltrano
