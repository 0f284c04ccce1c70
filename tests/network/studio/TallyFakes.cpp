/*
 * Encodes tally strings into ATEM, vMix and TSL bytes and plays the three mixers over Qt sockets.
 * The two servers keep the latest states string and encode it when a client becomes established,
 * polls or is subscribed, while the TSL side connects out and keeps no states. Incoming data
 * arrives through socket signals, so the servers answer only while the event loop runs. An ATEM
 * client must send a hello and then acknowledge packet 0 before tally flows; a vMix client may
 * poll at once but must subscribe to get pushes.
 */
#include "network/studio/TallyFakes.h"

#include <QNetworkDatagram>

#include <algorithm>

namespace veltrano::testing {

// Inputs that are off stay in the map as entries, so its size equals the length of `states`.
TallyMap mapOf(const std::string& states) {
    TallyMap map;
    for (std::size_t i = 0; i < states.size(); ++i)
        map[static_cast<int>(i) + 1] = states[i] == '1' ? TallyState::program
                                       : states[i] == '2' ? TallyState::preview
                                                          : TallyState::off;
    return map;
}

namespace {

// Written here from the mixers' formats, not with the reader's own helpers, so that a fault in
// those cannot hide in both ends at once.
std::uint8_t bitsFor(char state) {
    // The same values serve as the ATEM tally byte and as the TSL 3.1 control byte.
    if (state == '1') return 0x01;
    if (state == '2') return 0x02;
    return 0x00;
}

// Overwrites two bytes in place, so `bytes` must already reach `at + 1`. Only the low 16 bits of
// `value` are kept: 300 becomes 01 2C.
void putBe16(Bytes& bytes, std::size_t at, std::size_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}

QByteArray qbytes(const Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

// A 16-bit count, then one byte per input: "012" gives 00 03 00 01 02.
Bytes atemTallyBody(const std::string& states) {
    Bytes body(2 + states.size(), 0);
    putBe16(body, 0, states.size());
    for (std::size_t i = 0; i < states.size(); ++i) body[2 + i] = bitsFor(states[i]);
    return body;
}

Bytes atemPacketBytes(std::uint8_t flags, std::uint16_t session, std::uint16_t packetId, const Bytes& payload) {
    const std::size_t length = 12 + payload.size();
    Bytes packet(length, 0);
    // The length has 11 bits, its top three sharing the first byte with the flags, so `flags` must
    // leave its low three bits clear and a packet can't exceed 2047 bytes. With flags 0x08 and 300
    // bytes in total the packet starts 09 2C.
    packet[0] = static_cast<std::uint8_t>(flags | ((length >> 8) & 0x07));
    packet[1] = static_cast<std::uint8_t>(length);
    putBe16(packet, 2, session);
    putBe16(packet, 10, packetId);
    std::copy(payload.begin(), payload.end(), packet.begin() + 12);
    return packet;
}

// The length counts the 8-byte header too, so commands can be laid end to end and a reader can
// step from one to the next. A "TlIn" for four inputs has a 6-byte body and starts 00 0E. Shorter
// names are padded with zeros, longer ones cut.
Bytes atemCommandBytes(const std::string& name, const Bytes& body) {
    Bytes command(8 + body.size(), 0);
    putBe16(command, 0, 8 + body.size());
    for (std::size_t i = 0; i < 4 && i < name.size(); ++i) command[4 + i] = static_cast<std::uint8_t>(name[i]);
    std::copy(body.begin(), body.end(), command.begin() + 8);
    return command;
}

// The frame is 18 bytes whatever the label, padded with spaces or cut at 16 characters. `address`
// must be 0 to 127, or the top bit that marks the first byte is lost.
Bytes tslFrameBytes(int address, std::uint8_t control, const std::string& label) {
    Bytes frame(18, ' ');
    frame[0] = static_cast<std::uint8_t>(0x80 + address);
    frame[1] = control;
    for (std::size_t i = 0; i < 16 && i < label.size(); ++i) frame[2 + i] = static_cast<std::uint8_t>(label[i]);
    return frame;
}

Bytes tslFramesFor(const std::string& states) {
    Bytes frames;
    for (std::size_t i = 0; i < states.size(); ++i) {
        auto frame = tslFrameBytes(static_cast<int>(i), bitsFor(states[i]), "CAM " + std::to_string(i + 1));
        frames.insert(frames.end(), frame.begin(), frame.end());
    }
    return frames;
}

Bytes tsl5PacketBytes(std::uint16_t index, std::uint16_t control, const std::string& text) {
    Bytes packet;
    const auto put16 = [&packet](std::size_t value) {
        packet.push_back(static_cast<std::uint8_t>(value));
        packet.push_back(static_cast<std::uint8_t>(value >> 8));
    };
    // The count leaves out its own two bytes and the doubling done below: the text "CAM" gives 13,
    // sent as 0D 00.
    put16(4 + 6 + text.size());  // version, flags and screen; index, control and length; the text
    packet.push_back(0x00);      // version 5.0
    packet.push_back(0x00);      // flags: ASCII text, display messages
    put16(0);                    // screen
    put16(index);
    put16(control);
    put16(text.size());
    packet.insert(packet.end(), text.begin(), text.end());
    // The opening FE 02 stays outside the loop because only it may carry a single 0xFE. The length
    // bytes are doubled like the rest: index 254 goes out as FE FE 00.
    Bytes sent{0xFE, 0x02};
    for (std::uint8_t byte : packet) {
        sent.push_back(byte);
        if (byte == 0xFE) sent.push_back(byte);
    }
    return sent;
}

// ---- ATEM ----

FakeAtem::FakeAtem(std::uint16_t port, std::uint16_t session, int keepAliveMs) : session_(session) {
    socket_.bind(QHostAddress::LocalHost, port);
    connect(&socket_, &QUdpSocket::readyRead, this, [this] { readPending(); });
    keepAlive_.setInterval(keepAliveMs);
    // The timer ticks from construction on; the test at each tick holds keep-alives back until a
    // client is established and during silence.
    connect(&keepAlive_, &QTimer::timeout, this, [this] {
        if (established_ && !silent_) sendPacket(0x08, {});
    });
    keepAlive_.start();
}

void FakeAtem::readPending() {
    while (socket_.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket_.receiveDatagram();
        const QByteArray data = datagram.data();
        Bytes bytes(data.begin(), data.end());
        // Recorded before any filtering, so datagrams that are too short or come during silence
        // are kept as well.
        received_.push_back(bytes);
        if (silent_ || bytes.size() < 12) continue;
        // The low three bits belong to the length and are masked off.
        const std::uint8_t flags = bytes[0] & 0xF8;
        if (flags & 0x10) {
            // A hello starts a new session with whoever sent it.
            client_ = datagram.senderAddress();
            clientPort_ = static_cast<std::uint16_t>(datagram.senderPort());
            hasClient_ = true;
            established_ = false;
            ++hellos_;
            event("hello");
            // The answer carries packet id 0 and takes none from `nextPacketId_`, which is why an
            // acknowledgement of 0 completes the handshake below.
            Bytes answer = atemPacketBytes(0x10, session_, 0, Bytes{0x02, 0, 0, 0x04, 0, 0, 0, 0});
            socket_.writeDatagram(qbytes(answer), client_, clientPort_);
            continue;
        }
        if (!hasClient_ || datagram.senderPort() != clientPort_) continue;
        const std::uint16_t sessionOfPacket = static_cast<std::uint16_t>((bytes[2] << 8) | bytes[3]);
        if (sessionOfPacket != session_) continue;  // from before a restart
        if (flags & 0x80) {
            const std::uint16_t id = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
            acks_.push_back(id);
            event("ack " + std::to_string(id));
            // A repeated acknowledgement of 0 is recorded but doesn't send the state again.
            if (id == 0 && !established_) {
                established_ = true;
                Bytes dump = atemCommandBytes("_ver", Bytes{0, 2, 0, 30});
                auto tally = atemCommandBytes("TlIn", atemTallyBody(states_));
                dump.insert(dump.end(), tally.begin(), tally.end());
                sendPacket(0x08, dump);
            }
        }
    }
}

// An id is used up only when a packet is really sent.
void FakeAtem::sendPacket(std::uint8_t flags, const Bytes& payload) {
    if (!hasClient_) return;
    socket_.writeDatagram(qbytes(atemPacketBytes(flags, session_, nextPacketId_++, payload)), client_, clientPort_);
}

void FakeAtem::setTally(const std::string& states) {
    // Stored even when nothing can be sent, so the state sent after the next handshake is current.
    // Ending the silence doesn't send it by itself.
    states_ = states;
    if (established_ && !silent_) sendPacket(0x08, atemCommandBytes("TlIn", atemTallyBody(states)));
}

void FakeAtem::restart() {
    hasClient_ = false;
    established_ = false;
    // Packets still carrying the old id then fail the session check in `readPending`. The states
    // and the recorded counts survive.
    session_ = static_cast<std::uint16_t>(session_ + 1);
    nextPacketId_ = 1;
    event("restarted");
}

// Goes out even during silence or before the handshake is complete.
void FakeAtem::sendRaw(const Bytes& datagram) {
    if (hasClient_) socket_.writeDatagram(qbytes(datagram), client_, clientPort_);
}

// ---- vMix ----

FakeVmix::FakeVmix(std::uint16_t port) {
    server_.listen(QHostAddress::LocalHost, port);
    connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
}

FakeVmix::FakeVmix(ListeningDescriptor listening) {
    server_.setSocketDescriptor(listening.descriptor);
    connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
}

// The sockets close after the client list is gone: they must not call back into it.
FakeVmix::~FakeVmix() {
    // `clients_` is declared after `server_` and so is destroyed first, while the sockets are
    // children of `server_` and may still emit `disconnected` as they go.
    for (auto& client : clients_) client.socket->disconnect(this);
}

void FakeVmix::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        ++connections_;
        clients_.push_back({socket, {}, false});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            std::erase_if(clients_, [socket](const Client& c) { return c.socket == socket; });
            // Deferred because the socket is still emitting the signal that runs this code.
            socket->deleteLater();
            event("closed");
        });
        event("client");
    }
}

void FakeVmix::read(QTcpSocket* socket) {
    auto client = std::find_if(clients_.begin(), clients_.end(), [socket](const Client& c) { return c.socket == socket; });
    if (client == clients_.end()) return;
    // A line may arrive in pieces: "TAL" waits here until "LY\r\n" completes it.
    client->buffer += socket->readAll().toStdString();
    for (auto feed = client->buffer.find('\n'); feed != std::string::npos; feed = client->buffer.find('\n')) {
        std::string line = client->buffer.substr(0, feed);
        client->buffer.erase(0, feed + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines_.push_back(line);
        // `client` points into `clients_`, so an event handler must not change that list, for
        // instance through `restart`.
        event("line " + line);
        if (line == "TALLY") ++polls_;
        // Lines and polls are counted before this, so a test can see them during silence. A
        // subscription sent meanwhile is not remembered.
        if (silent_) continue;
        if (line == "SUBSCRIBE TALLY") {
            client->subscribed = true;
            socket->write("SUBSCRIBE OK TALLY Subscribed\r\n");
        } else if (line == "TALLY") {
            socket->write(QByteArray::fromStdString("TALLY OK " + states_ + "\r\n"));
        }
    }
}

void FakeVmix::setTally(const std::string& states) {
    states_ = states;
    if (silent_) return;
    for (auto& client : clients_)
        if (client.subscribed) client.socket->write(QByteArray::fromStdString("TALLY OK " + states + "\r\n"));
}

void FakeVmix::restart() {
    // The list is emptied and the signals cut before closing, because `disconnected` may fire
    // inside `disconnectFromHost` and would erase from the list and report "closed" for each
    // client.
    auto closing = std::move(clients_);
    clients_.clear();
    for (auto& client : closing) {
        client.socket->disconnect(this);
        client.socket->disconnectFromHost();
        client.socket->deleteLater();
    }
    event("restarted");
}

void FakeVmix::sendRaw(const std::string& bytes) {
    // Reaches unsubscribed clients too, and ignores silence.
    for (auto& client : clients_) client.socket->write(QByteArray::fromStdString(bytes));
}

// ---- TSL ----

TslSender::TslSender() {
    connect(&socket_, &QTcpSocket::disconnected, this, [this] {
        // Only an end that `close` didn't ask for counts as the peer's.
        if (!closing_) {
            closedByPeer_ = true;
            if (onEvent) onEvent("closed");
        }
    });
}

// The flags the handler uses are destroyed before `socket_`, which may still emit `disconnected`
// while closing.
TslSender::~TslSender() { socket_.disconnect(this); }

bool TslSender::connectTo(const QString& host, std::uint16_t port, int timeoutMs) {
    socket_.connectToHost(host, port);
    // Waits without the event loop, so it can be called before `exec`.
    return socket_.waitForConnected(timeoutMs);
}

void TslSender::sendTally(const std::string& states) { sendRaw(tslFramesFor(states)); }

void TslSender::sendRaw(const Bytes& bytes) {
    socket_.write(qbytes(bytes));
    // `write` only buffers; this passes on what the system will take now, without waiting for the
    // event loop.
    socket_.flush();
}

void TslSender::close() {
    // Set first, since `disconnected` may fire inside the next call.
    closing_ = true;
    socket_.disconnectFromHost();
}

}  // namespace veltrano::testing
