#include "studio/TallyReader.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "protocol/HandOffMark.h"
#include "protocol/Transport.h"
#include "protocol/VeltranoError.h"

namespace veltrano {

namespace detail {

namespace {

constexpr std::size_t maximumTslMixers = 8;
constexpr auto silenceLimit = std::chrono::seconds(6);  // three polls without any answer
// A TSL connection that has not sent one valid frame by then is not a mixer: its place goes back.
constexpr auto tslFirstFrameLimit = std::chrono::seconds(10);
// The receivers of a map (the central, the tally page) need the newest state, not every step: a
// mixer, or anyone at its address, flooding changes costs them one map per interval at most.
constexpr auto publishInterval = std::chrono::milliseconds(50);
// Datagrams handled in one turn of the event loop: a flood must not keep stop() waiting.
constexpr int datagramsPerTurn = 64;
// What one TCP read may buffer before it is parsed, so that one turn's work stays small.
constexpr qint64 streamReadBuffer = 64 * 1024;
constexpr const char* retryNotice = " Nova tentativa em 3 s.";
// Once per connection: its frames light nothing until the mixer is set to the version we read.
constexpr const char* tsl5Hint = "O mixer parece enviar TSL 5.0: configure-o para TSL 3.1.";

ByteView view(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

QByteArray qbytes(const Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Why a mixer's connection or the TSL port failed, in the operator's words: the socket's own text
// is the library's English.
std::string reasonOf(QAbstractSocket::SocketError error, TransportStage stage) {
    using Reason = TransportFailure::Reason;
    switch (transportReason(error, stage)) {
    case Reason::refused: return "o mixer recusou a conexão";
    case Reason::notFound: return "endereço não encontrado";
    case Reason::unreachable: return "a rede não chega até o mixer";
    case Reason::timedOut: return "o mixer não respondeu";
    case Reason::lost: return "a conexão caiu";
    case Reason::portInUse: return "a porta já está em uso por outro programa";
    case Reason::noAccess: return "sem permissão para usar esta porta";
    case Reason::keyMismatch:
    case Reason::other: break;
    }
    return "falha de rede";
}

// The conditions under which a connection may still succeed later (nobody listens yet, the name or
// route is not there yet): the mixer is "not found" rather than broken.
bool notReachableYet(QAbstractSocket::SocketError error) {
    switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
        case QAbstractSocket::HostNotFoundError:
        case QAbstractSocket::SocketTimeoutError:
        case QAbstractSocket::NetworkError:
        case QAbstractSocket::TemporaryError:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The reader's state. Lives on the reader's thread and is touched only there.
class TallyEngine : public QObject {
public:
    TallyEngine(TallySettings settings, TallyReader::OnChange onChange, TallyReader::OnStatus onStatus, TallyClock clock)
        : settings(std::move(settings)), onChange(std::move(onChange)), onStatus(std::move(onStatus)),
          clock(std::move(clock)) {}

    void open();
    void stop();

private:
    struct TslConnection {
        QTcpSocket* socket = nullptr;
        TallyParsing::TslStream stream;
        bool framed = false;  // has sent a valid frame
        std::chrono::steady_clock::time_point lastFrame;  // or when it connected, before any frame
        QTimer* firstFrame = nullptr;  // closes it when no valid frame came in time
    };

    const char* mixerName() const { return settings.kind == TallySettings::Kind::atem ? "ATEM" : "vMix"; }
    bool addressUsable();
    void openAtem();
    void openVmix();
    void openTsl();
    void startWatchdog();
    void dropWatchdog();
    void watchdogTick();

    void atemReceive(QUdpSocket* socket);
    void handleAtem(ByteView datagram);
    void vmixReceive(QTcpSocket* socket);
    void tslAccept();
    void tslMakeRoom();
    void tslReceive(QTcpSocket* socket);
    void tslEnded(QTcpSocket* socket);
    void tslClose(QTcpSocket* socket);

    void send(const QByteArray& bytes);
    void retry(const std::string& message);
    void cancelConnection();
    void publish(const TallyMap& map, bool replacing);
    void announce();
    void deliver();
    void report(const std::string& text);

    const TallySettings settings;
    const TallyReader::OnChange onChange;
    const TallyReader::OnStatus onStatus;
    const TallyClock clock;

    bool stopped = false;
    QAbstractSocket* connection = nullptr;  // the attempt in progress (UDP for ATEM, TCP for vMix)
    bool connectionReady = false;
    QTcpServer* listener = nullptr;
    std::vector<TslConnection> tsl;
    TallyMap states;
    Bytes buffer;  // vMix line buffer
    QTimer* watchdog = nullptr;
    TallyMap reported;  // the map onChange was last called with
    std::optional<std::chrono::steady_clock::time_point> lastDelivery;
    QTimer* delivery = nullptr;  // brings the newest map once the interval since the last is over
    std::chrono::steady_clock::time_point lastPacket;
    std::uint16_t atemSession = 0;
    bool atemEstablished = false;
};

void TallyEngine::open() {
    if (stopped) return;
    buffer.clear();
    atemEstablished = false;
    lastPacket = clock.now();
    switch (settings.kind) {
        case TallySettings::Kind::atem:
            openAtem();
            startWatchdog();
            break;
        case TallySettings::Kind::vmix:
            openVmix();
            startWatchdog();
            break;
        case TallySettings::Kind::tsl:
            openTsl();
            break;
    }
}

// An empty address and a port that cannot be a network port are told apart, so that the user fixes
// the field that is wrong. Neither is retried: only new settings can mend them.
bool TallyEngine::addressUsable() {
    if (settings.address.empty()) {
        report(std::string("Informe o IP do ") + mixerName() + ".");
        return false;
    }
    if (settings.effectivePort() == 0) {
        report(std::string("Porta do ") + mixerName() + " inválida.");
        return false;
    }
    return true;
}

void TallyEngine::openAtem() {
    if (!addressUsable()) return;
    auto* socket = new QUdpSocket(this);
    connection = socket;
    connectionReady = false;
    // A session id of our own until the mixer's first answer gives us its own.
    atemSession = static_cast<std::uint16_t>(QRandomGenerator::global()->bounded(32512) + 256);
    connect(socket, &QUdpSocket::connected, this, [this, socket] {
        connectionReady = true;
        report("Conectando ao ATEM…");
        send(qbytes(TallyParsing::atemHello(atemSession)));
        atemReceive(socket);
    });
    connect(socket, &QUdpSocket::readyRead, this, [this, socket] { atemReceive(socket); });
    connect(socket, &QUdpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (connectionReady) retry("ATEM desconectou.");
        else retry("ATEM indisponível (" + reasonOf(error, TransportStage::connecting) + ").");
    });
    socket->connectToHost(QString::fromStdString(settings.address), settings.effectivePort());
}

void TallyEngine::atemReceive(QUdpSocket* socket) {
    // The rest waits for the next turn: the socket stays readable and is read again after whatever
    // else is due (a stop() among them, and the timers).
    for (int handled = 0; handled < datagramsPerTurn && connection == socket && socket->hasPendingDatagrams(); ++handled) {
        const QNetworkDatagram datagram = socket->receiveDatagram(2048);
        if (!datagram.isValid()) break;  // a receive error arrives through errorOccurred
        const QByteArray bytes = datagram.data();
        if (static_cast<std::size_t>(bytes.size()) >= TallyParsing::atemHeaderSize) handleAtem(view(bytes));
    }
}

void TallyEngine::handleAtem(ByteView datagram) {
    const auto packet = TallyParsing::atemPacket(datagram);
    if (!packet) return;
    lastPacket = clock.now();
    atemSession = packet->session;
    if (packet->flags & TallyParsing::atemHelloFlag) {
        send(qbytes(TallyParsing::atemAck(atemSession, 0)));
        return;
    }
    if (packet->flags & TallyParsing::atemAckRequest) send(qbytes(TallyParsing::atemAck(atemSession, packet->packetId)));
    if (!atemEstablished) {
        atemEstablished = true;
        report("ATEM conectado.");
    }
    for (const auto& map : TallyParsing::atemTallies(packet->payload)) publish(map, true);
}

void TallyEngine::openVmix() {
    if (!addressUsable()) return;
    auto* socket = new QTcpSocket(this);
    socket->setReadBufferSize(streamReadBuffer);
    connection = socket;
    connectionReady = false;
    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        connectionReady = true;
        report("vMix conectado.");
        send("SUBSCRIBE TALLY\r\n");
        send("TALLY\r\n");
        vmixReceive(socket);
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { vmixReceive(socket); });
    auto ended = [this, socket] {
        if (connectionReady) {
            vmixReceive(socket);  // what arrived before the end still counts
            if (connection == socket) retry("vMix desconectou.");
        } else if (notReachableYet(socket->error())) {
            retry("vMix não encontrado em " + settings.address + ".");
        } else {
            retry("vMix indisponível (" + reasonOf(socket->error(), TransportStage::connecting) + ").");
        }
    };
    connect(socket, &QTcpSocket::errorOccurred, this, ended);
    connect(socket, &QTcpSocket::disconnected, this, ended);
    socket->connectToHost(QString::fromStdString(settings.address), settings.effectivePort());
}

void TallyEngine::vmixReceive(QTcpSocket* socket) {
    while (connection == socket && socket->bytesAvailable() > 0) {
        const QByteArray chunk = socket->read(static_cast<qint64>(TallyParsing::vmixChunkSize));
        if (chunk.isEmpty()) break;
        lastPacket = clock.now();
        for (const auto& map : TallyParsing::vmixStream(buffer, view(chunk))) publish(map, true);
    }
}

void TallyEngine::openTsl() {
    const std::uint16_t port = settings.effectivePort();
    if (port == 0) {
        report("Porta TSL inválida.");
        return;
    }
    listener = new QTcpServer(this);
    connect(listener, &QTcpServer::newConnection, this, [this] { tslAccept(); });
    connect(listener, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError error) {
        report("Porta TSL indisponível: " + reasonOf(error, TransportStage::listening) + ".");
    });
    if (!listener->listen(QHostAddress::Any, port)) {
        report("Porta TSL indisponível: " + reasonOf(listener->serverError(), TransportStage::listening) + ".");
        return;
    }
    report("Aguardando o mixer TSL na porta " + std::to_string(port) + ".");
}

void TallyEngine::tslAccept() {
    while (listener && listener->hasPendingConnections()) {
        QTcpSocket* socket = listener->nextPendingConnection();
        if (!socket) break;
        if (tsl.size() >= maximumTslMixers) tslMakeRoom();
        socket->setReadBufferSize(streamReadBuffer);
        auto* firstFrame = new QTimer(socket);
        firstFrame->setSingleShot(true);
        firstFrame->setTimerType(Qt::PreciseTimer);  // a coarse one may end the wait 5 % early
        connect(firstFrame, &QTimer::timeout, this, [this, socket] { tslClose(socket); });
        firstFrame->start(tslFirstFrameLimit);
        tsl.push_back({socket, {}, false, std::chrono::steady_clock::now(), firstFrame});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { tslReceive(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { tslEnded(socket); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError) { tslEnded(socket); });
        report("Mixer TSL conectado.");
        tslReceive(socket);
    }
}

// All places taken: anyone who reaches the port could hold them with idle connections, so a
// newcomer always gets in. The one to go is the oldest of those that never sent a frame, else the
// mixer silent the longest; its inputs keep their states, as when a mixer leaves.
void TallyEngine::tslMakeRoom() {
    auto idlest = std::min_element(tsl.begin(), tsl.end(), [](const TslConnection& a, const TslConnection& b) {
        if (a.framed != b.framed) return !a.framed;
        return a.lastFrame < b.lastFrame;
    });
    if (idlest != tsl.end()) tslClose(idlest->socket);
}

void TallyEngine::tslReceive(QTcpSocket* socket) {
    if (stopped) return;
    auto mixer = std::find_if(tsl.begin(), tsl.end(), [socket](const TslConnection& c) { return c.socket == socket; });
    if (mixer == tsl.end()) return;
    while (socket->bytesAvailable() > 0) {
        const QByteArray chunk = socket->read(static_cast<qint64>(TallyParsing::tslChunkSize));
        if (chunk.isEmpty()) break;
        const bool toldTsl5 = mixer->stream.spokeTsl5;
        const auto inputs = TallyParsing::tslStream(mixer->stream, view(chunk));
        if (!toldTsl5 && mixer->stream.spokeTsl5) report(tsl5Hint);
        for (const auto& input : inputs) {
            if (!mixer->framed) {
                mixer->framed = true;
                mixer->firstFrame->stop();
            }
            mixer->lastFrame = std::chrono::steady_clock::now();
            publish({{input.input, input.state}}, false);
        }
    }
}

void TallyEngine::tslEnded(QTcpSocket* socket) {
    if (stopped) return;
    tslReceive(socket);
    tslClose(socket);
}

void TallyEngine::tslClose(QTcpSocket* socket) {
    auto mixer = std::find_if(tsl.begin(), tsl.end(), [socket](const TslConnection& c) { return c.socket == socket; });
    if (mixer == tsl.end()) return;
    tsl.erase(mixer);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    report("Mixer TSL desconectou.");
}

void TallyEngine::startWatchdog() {
    dropWatchdog();
    watchdog = new QTimer(this);
    watchdog->setTimerType(Qt::PreciseTimer);
    watchdog->setInterval(clock.watchdogInterval);
    connect(watchdog, &QTimer::timeout, this, [this] { watchdogTick(); });
    watchdog->start();
}

void TallyEngine::dropWatchdog() {
    if (!watchdog) return;
    watchdog->stop();
    watchdog->deleteLater();
    watchdog = nullptr;
}

void TallyEngine::watchdogTick() {
    if (stopped || !connection) return;
    if (settings.kind == TallySettings::Kind::vmix) send("TALLY\r\n");
    if (clock.now() - lastPacket > silenceLimit) retry("Mixer sem resposta.");
}

void TallyEngine::send(const QByteArray& bytes) {
    // Before the connection is up there is nobody to read it: the first poll follows the connect.
    if (connection && connectionReady) connection->write(bytes);
}

void TallyEngine::retry(const std::string& message) {
    if (stopped) return;
    report(message + retryNotice);
    cancelConnection();
    if (!states.empty()) {
        states.clear();
        announce();
    }
    QTimer::singleShot(clock.retryDelay, this, [this] {
        if (!connection) open();
    });
}

void TallyEngine::cancelConnection() {
    if (!connection) return;
    // Signals already queued for the old socket must not reach us, and it may be the sender of the
    // signal being handled right now: detach it and let the event loop delete it.
    connection->disconnect(this);
    connection->abort();
    connection->deleteLater();
    connection = nullptr;
    connectionReady = false;
}

void TallyEngine::publish(const TallyMap& map, bool replacing) {
    TallyMap next = replacing ? TallyMap() : states;
    for (const auto& [input, state] : map) next[input] = state;
    if (next == states) return;
    states = std::move(next);
    announce();
}

void TallyEngine::announce() {
    if (stopped) return;
    if (delivery && delivery->isActive()) return;  // it brings the newest map when it fires
    const auto now = std::chrono::steady_clock::now();
    if (!lastDelivery || now - *lastDelivery >= publishInterval) return deliver();
    if (!delivery) {
        delivery = new QTimer(this);
        delivery->setSingleShot(true);
        delivery->setTimerType(Qt::PreciseTimer);
        connect(delivery, &QTimer::timeout, this, [this] { announce(); });
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(publishInterval - (now - *lastDelivery));
    delivery->start(std::max(left, std::chrono::milliseconds(1)));
}

void TallyEngine::deliver() {
    if (states == reported) return;
    reported = states;
    lastDelivery = std::chrono::steady_clock::now();
    if (onChange) onChange(states);
}

void TallyEngine::report(const std::string& text) {
    if (onStatus && !stopped) onStatus(text);
}

void TallyEngine::stop() {
    stopped = true;
    if (delivery) delivery->stop();
    dropWatchdog();
    cancelConnection();
    if (listener) {
        listener->disconnect(this);
        listener->close();
        listener->deleteLater();
        listener = nullptr;
    }
    for (auto& mixer : tsl) {
        mixer.socket->disconnect(this);
        mixer.socket->abort();
        mixer.socket->deleteLater();
    }
    tsl.clear();
}

}  // namespace detail

TallyReader::TallyReader(TallySettings settings, OnChange onChange, OnStatus onStatus, TallyClock clock)
    : settings_(settings) {
    if (!QCoreApplication::instance()) throw std::logic_error("a TallyReader needs a QCoreApplication");
    thread_.setObjectName(QStringLiteral("veltrano.tally"));
    engine_ = new detail::TallyEngine(std::move(settings), std::move(onChange), std::move(onStatus), std::move(clock));
    engine_->moveToThread(&thread_);
    thread_.start();
}

TallyReader::~TallyReader() {
    stop();
    runOn(engine_, [engine = engine_] { delete engine; });
    thread_.quit();
    thread_.wait();
}

void TallyReader::start() {
    postTo(engine_, [engine = engine_] { engine->open(); });
}

void TallyReader::stop() {
    if (QThread::currentThread() == &thread_) {
        engine_->stop();  // waiting for our own thread would never end
        return;
    }
    runOn(engine_, [engine = engine_] { engine->stop(); });
}

}  // namespace veltrano
