#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

class QTcpSocket;
class QWebSocket;

namespace veltrano {

// Pumps bytes both ways between one TCP connection and one relay WebSocket that is past its first
// frame, until either side ends; the bytes are the encrypted central connection and are never
// looked at. Lives on the thread of its two sockets and never blocks it.
//
// TCP to relay: one chunk of at most 32768 bytes in flight. The TCP socket buffers at most one chunk,
// and the next read waits until the WebSocket has handed the previous message to the kernel, so a
// slow relay holds the TCP peer back through TCP itself.
//
// Relay to TCP: QWebSocket cannot be told to stop reading, so messages are written to TCP as they
// come and the bytes the TCP side has not yet taken are bounded by tcpBacklogLimit; a TCP peer that
// falls that far behind ends the pipe instead of growing memory.
//
// Every way the pipe ends closes both: the WebSocket with 1001, the TCP connection at once, except
// that when the relay side ended first the TCP peer is still handed what was already sent to it
// (within drainGrace), as a central's last "error" must reach its participant.
class RelayPipe : public QObject {
public:
    static constexpr qint64 chunkBytes = 32768;
    // 1 MiB: sixteen of the largest relay messages. A live central or client takes what it is sent
    // within milliseconds (a session's audio is a few kB/s), so a peer this far behind is stalled,
    // and one megabyte per relayed participant stays affordable for 72 of them.
    static constexpr qint64 defaultTcpBacklogLimit = 1024 * 1024;
    // After the relay side ended, how long the TCP peer has to take the last bytes.
    static constexpr std::chrono::seconds drainGrace{2};

    // Takes the WebSocket at once: relay messages that arrive before the TCP side is attached are
    // kept (within the same limit) and written once it is connected.
    explicit RelayPipe(QWebSocket* ws, QObject* parent = nullptr, qint64 tcpBacklogLimit = defaultTcpBacklogLimit);
    ~RelayPipe() override;

    // Starts pumping with `tcp`, which is connected or still connecting; the pipe becomes its
    // parent. `ended` runs once, on the pipe's thread, when both sides are closed.
    void attach(QTcpSocket* tcp);
    void onEnded(std::function<void()> ended);

    // Closes both sides now (the owner's stop); `ended` still runs.
    void close();

    bool isEnded() const { return ended_; }
    // Relay bytes not yet taken by the TCP side (kept or in the TCP socket's buffer).
    qint64 tcpBacklog() const;

private:
    void pumpToRelay();
    void fromRelay(const QByteArray& bytes);
    void flushKept();
    // Ends both sides; with `letTcpDrain` the TCP peer first gets what was already written to it.
    void finish(bool letTcpDrain);
    void reportEnd();

    QPointer<QWebSocket> ws_;
    QPointer<QTcpSocket> tcp_;
    qint64 limit_;
    QByteArray kept_;              // relay bytes waiting for the TCP side to connect
    bool tcpFinished_ = false;     // the TCP peer has ended its side; forward what is left, then end
    bool ended_ = false;
    bool reported_ = false;
    std::function<void()> onEnded_;
};

}  // namespace veltrano
