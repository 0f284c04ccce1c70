#pragma once

// Stand-ins for the three kinds of video mixer, on 127.0.0.1, for tests and for the tally-fake
// tool. Each lives on the thread that creates it and works while that thread's event loop runs.
// Tally states are written as vMix writes them: one character per input, input 1 first, "1"
// program, "2" preview, anything else off.

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Patience.h"
#include "protocol/Base64.h"
#include "studio/TallyParsing.h"

namespace veltrano::testing {

using FakeEvent = std::function<void(const std::string&)>;

// Tally states written the way vMix writes them, one character per input from input 1: "1"
// program, "2" preview, anything else off. "0121" → 1 off, 2 program, 3 preview, 4 program.
TallyMap mapOf(const std::string& states);

// The body of a "TlIn" command for `states`.
Bytes atemTallyBody(const std::string& states);
// An ATEM packet: header with `flags`, `session` and `packetId`, then the payload.
Bytes atemPacketBytes(std::uint8_t flags, std::uint16_t session, std::uint16_t packetId, const Bytes& payload = {});
// One command of an ATEM payload: length, two unread bytes, the four-letter name, the body.
Bytes atemCommandBytes(const std::string& name, const Bytes& body);
// One TSL 3.1 frame for the display at `address` (input address + 1).
Bytes tslFrameBytes(int address, std::uint8_t control, const std::string& label = "CAM");
// The TSL frames of every input of `states`, in input order.
Bytes tslFramesFor(const std::string& states);
// A TSL 5.0 packet as a mixer set to that version sends it over TCP: DLE STX (0xFE 0x02), then the
// packet, its 16-bit numbers little-endian and every 0xFE in it sent twice. One display message for
// `index`: `control` (bits 0-1 right tally, 2-3 text tally, 4-5 left tally, 6-7 brightness), `text`.
Bytes tsl5PacketBytes(std::uint16_t index, std::uint16_t control, const std::string& text);

// An ATEM: answers a hello with its own session id, and once its answer is acknowledged sends
// its state ("_ver" and "TlIn") and every later tally change, each asking for an acknowledgement,
// plus a keep-alive every `keepAliveMs`.
class FakeAtem : public QObject {
public:
    explicit FakeAtem(std::uint16_t port = 0, std::uint16_t session = 0x1234, int keepAliveMs = 500);
    std::uint16_t port() const { return socket_.localPort(); }
    bool listening() const { return socket_.state() == QAbstractSocket::BoundState; }

    void setTally(const std::string& states);
    // Silent: neither answers nor sends anything (a mixer that hangs).
    void setSilent(bool silent) { silent_ = silent; }
    // Like a power cycle: forgets the client and its session, answers only a new hello, with a new
    // session id.
    void restart();
    // A datagram of the test's own to the current client.
    void sendRaw(const Bytes& datagram);

    int hellos() const { return hellos_; }
    const std::vector<std::uint16_t>& acks() const { return acks_; }  // packet ids acknowledged
    const std::vector<Bytes>& received() const { return received_; }
    std::uint16_t session() const { return session_; }
    bool established() const { return established_; }

    FakeEvent onEvent;

private:
    void readPending();
    void sendPacket(std::uint8_t flags, const Bytes& payload);
    void event(const std::string& text) {
        if (onEvent) onEvent(text);
    }

    QUdpSocket socket_;
    QTimer keepAlive_;
    QHostAddress client_;
    std::uint16_t clientPort_ = 0;
    bool hasClient_ = false;
    bool established_ = false;
    bool silent_ = false;
    std::uint16_t session_;
    std::uint16_t nextPacketId_ = 1;
    std::string states_;
    int hellos_ = 0;
    std::vector<std::uint16_t> acks_;
    std::vector<Bytes> received_;
};

// A socket already listening, which a stand-in takes over.
struct ListeningDescriptor {
    int descriptor = -1;
};

// A vMix: answers "SUBSCRIBE TALLY" and every "TALLY" poll with "TALLY OK …" and pushes each change
// to subscribed connections.
class FakeVmix : public QObject {
public:
    explicit FakeVmix(std::uint16_t port = 0);
    explicit FakeVmix(ListeningDescriptor listening);
    ~FakeVmix() override;
    std::uint16_t port() const { return server_.serverPort(); }
    bool listening() const { return server_.isListening(); }

    void setTally(const std::string& states);
    // Silent: accepts and reads but never answers.
    void setSilent(bool silent) { silent_ = silent; }
    // Ends every open connection (a mixer restarting); new ones are accepted as before.
    void restart();
    // Bytes of the test's own to every open connection.
    void sendRaw(const std::string& bytes);

    int connections() const { return connections_; }  // accepted so far
    int open() const { return static_cast<int>(clients_.size()); }
    int polls() const { return polls_; }              // "TALLY" lines received
    const std::vector<std::string>& lines() const { return lines_; }

    FakeEvent onEvent;

private:
    struct Client {
        QTcpSocket* socket;
        std::string buffer;
        bool subscribed = false;
    };
    void accept();
    void read(QTcpSocket* socket);
    void event(const std::string& text) {
        if (onEvent) onEvent(text);
    }

    QTcpServer server_;
    std::vector<Client> clients_;
    bool silent_ = false;
    std::string states_;
    int connections_ = 0;
    int polls_ = 0;
    std::vector<std::string> lines_;
};

// A TSL 3.1 mixer: connects to the listener and sends frames.
class TslSender : public QObject {
public:
    TslSender();
    ~TslSender() override;
    // Blocks until connected or `timeoutMs` has passed.
    bool connectTo(const QString& host, std::uint16_t port, int timeoutMs = patienceMs);
    void sendTally(const std::string& states);
    void sendRaw(const Bytes& bytes);
    void close();
    // The other end closed the connection (seen once the event loop has run).
    bool closedByPeer() const { return closedByPeer_; }
    bool connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }

    FakeEvent onEvent;

private:
    QTcpSocket socket_;
    bool closedByPeer_ = false;
    bool closing_ = false;
};

}  // namespace veltrano::testing
