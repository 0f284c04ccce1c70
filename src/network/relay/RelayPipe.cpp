#include "relay/RelayPipe.h"

#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include "protocol/Transport.h"
#include "relay/RelaySocket.h"

namespace veltrano {

RelayPipe::RelayPipe(QWebSocket* ws, QObject* parent, qint64 tcpBacklogLimit)
    : QObject(parent), ws_(ws), limit_(tcpBacklogLimit) {
    connect(ws, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& bytes) { fromRelay(bytes); });
    // Text is never expected after the first frame: it ends the pair, as an empty binary message does.
    connect(ws, &QWebSocket::textMessageReceived, this, [this](const QString&) { finish(true); });
    connect(ws, &QWebSocket::disconnected, this, [this] { finish(true); });
    connect(ws, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError) { finish(true); });
    connect(ws, &QWebSocket::bytesWritten, this, [this](qint64) { pumpToRelay(); });
    if (ws->state() != QAbstractSocket::ConnectedState) QTimer::singleShot(0, this, [this] { finish(false); });
}

RelayPipe::~RelayPipe() {
    if (tcp_) {
        disconnect(tcp_, nullptr, this, nullptr);  // no callback into a pipe being destroyed
        tcp_->abort();
    }
}

void RelayPipe::onEnded(std::function<void()> ended) {
    onEnded_ = std::move(ended);
    if (ended_ && (!tcp_ || tcp_->state() == QAbstractSocket::UnconnectedState)) reportEnd();
}

void RelayPipe::reportEnd() {
    if (!ended_ || reported_ || !onEnded_) return;
    reported_ = true;
    // Never from inside a socket's signal: the owner may delete the pipe in its callback.
    QTimer::singleShot(0, this, [this] {
        if (auto ended = std::move(onEnded_)) ended();
    });
}

qint64 RelayPipe::tcpBacklog() const { return kept_.size() + (tcp_ ? tcp_->bytesToWrite() : 0); }

void RelayPipe::attach(QTcpSocket* tcp) {
    tcp_ = tcp;
    tcp->setParent(this);
    if (ended_) {
        tcp->abort();
        return;
    }
    // The socket pulls at most one chunk from the kernel until it is read: TCP holds the rest back.
    tcp->setReadBufferSize(chunkBytes);
    connect(tcp, &QTcpSocket::connected, this, [this] {
        applySocketOptions(*tcp_);
        flushKept();
        pumpToRelay();
    });
    connect(tcp, &QTcpSocket::readyRead, this, [this] { pumpToRelay(); });
    connect(tcp, &QTcpSocket::disconnected, this, [this] {
        tcpFinished_ = true;
        pumpToRelay();
    });
    connect(tcp, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError) {
            tcpFinished_ = true;
            pumpToRelay();
        } else {
            finish(false);
        }
    });
    if (tcp->state() == QAbstractSocket::ConnectedState) {
        applySocketOptions(*tcp);
        flushKept();
        pumpToRelay();
    }
}

void RelayPipe::pumpToRelay() {
    if (ended_ || !tcp_ || !ws_) return;
    if (tcpFinished_) {
        // The peer is done: what it sent before is still forwarded, in order, then the pair ends.
        while (tcp_->bytesAvailable() > 0) ws_->sendBinaryMessage(tcp_->read(chunkBytes));
        return finish(false);
    }
    if (ws_->bytesToWrite() > 0) return;  // the previous chunk is still on its way
    if (tcp_->bytesAvailable() == 0) return;
    ws_->sendBinaryMessage(tcp_->read(chunkBytes));
}

void RelayPipe::fromRelay(const QByteArray& bytes) {
    if (ended_) return;
    if (bytes.isEmpty()) return finish(true);
    if (!tcp_ || tcp_->state() != QAbstractSocket::ConnectedState) {
        kept_ += bytes;
    } else {
        tcp_->write(bytes);
    }
    if (tcpBacklog() > limit_) finish(false);
}

void RelayPipe::flushKept() {
    if (kept_.isEmpty() || !tcp_) return;
    tcp_->write(kept_);
    kept_.clear();
}

void RelayPipe::close() { finish(false); }

void RelayPipe::finish(bool letTcpDrain) {
    if (ended_) return;
    ended_ = true;
    if (ws_) {
        disconnect(ws_, nullptr, this, nullptr);
        closeRelaySocket(ws_);
    }
    if (!tcp_) return reportEnd();
    disconnect(tcp_, nullptr, this, nullptr);
    if (!letTcpDrain || tcpFinished_ || tcp_->state() == QAbstractSocket::UnconnectedState) {
        kept_.clear();
        tcp_->abort();
        return reportEnd();
    }
    // The relay side ended first: what it sent before is still delivered, then the connection
    // closes. A peer that does not take it within the grace time is cut off.
    connect(tcp_, &QTcpSocket::disconnected, this, [this] { reportEnd(); });
    connect(tcp_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        tcp_->abort();
        reportEnd();
    });
    QTimer::singleShot(drainGrace, this, [this] {
        if (tcp_) tcp_->abort();
        reportEnd();
    });
    if (tcp_->state() == QAbstractSocket::ConnectedState) {
        flushKept();
        tcp_->disconnectFromHost();
    } else {
        connect(tcp_, &QTcpSocket::connected, this, [this] {
            flushKept();
            tcp_->disconnectFromHost();
        });
    }
    if (tcp_->state() == QAbstractSocket::UnconnectedState) reportEnd();
}

}  // namespace veltrano
