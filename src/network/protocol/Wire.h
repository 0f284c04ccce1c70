#pragma once

#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "protocol/Base64.h"
#include "protocol/Message.h"
#include "protocol/Transport.h"

class QObject;
class QThread;

namespace veltrano {

namespace detail {
class WireEngine;
class WireThreads;
}

// One framed, encrypted connection between a client and a central, carrying messages.
//
// Threads: the socket lives on one of a few wire threads ("veltrano.wire", one per core up to 4,
// shared by every Wire of the process, each an event loop serving many sockets), or on the host thread
// given to fromAccepted; every socket event,
// send completion and received frame of this Wire is handled on that one thread, its wire thread.
// Any thread may send, submit, receive and close. Admission takes the one lock of the Wire, counts
// the frame as in flight and queues it for the wire thread under that lock, so frames leave in
// admission order. A frame stops being in flight once its last encrypted byte has been handed to
// the kernel. Frames admitted in a row to many Wires of the shared threads wake each thread once, not
// each Wire. On a host thread, a frame that thread admits is written within the admitting call (after
// the frames of a write already under way there), so a server fanning a frame out writes every copy
// in the same turn of its event loop; a failure found by that write then runs the close callback and
// `submit`'s `onError` inside the admitting call.
//
// Where each callback runs:
// - the close callback: on the caller's thread within close(), every time it is called; on the wire
//   thread when the connection fails or is lost, or a media frame cannot be sent. The two can run
//   at the same moment (a failure on the wire thread while the owner calls close()), so the
//   callback must be safe to run concurrently with itself, and twice;
// - send(message, context, done) and receive(context, ...): on `context`'s thread, queued;
// - submit's `onError`: at once on the caller's thread for a refusal, on the wire thread for a later
//   send error;
// - the blocking send() and receive() return on the caller's thread, which must not be a wire thread.
// A callback that runs on a wire thread holds up every socket of that thread: keep it short and
// never let it wait for another thread.
//
// Back-pressure: one count of frames in flight, control and media together. A control frame is
// admitted while fewer than 512 are in flight, a media frame while fewer than 25 (25 frames of
// 20 ms audio are half a second); a refused frame fails with `congested` and is not sent. At the
// client's end a media frame is also refused while the kernel holds `clientUnsentBytes` or more not
// yet sent: during a stall audio waits here, bounded, rather than in the kernel's buffers.
//
// Receiving reads the socket only while a receive is outstanding, so a peer that floods is held
// back by TCP rather than by memory. Exactly one receive may be outstanding at a time.
//
// A Wire never retries or reconnects. It ends by close(), by the connection failing (a refused or
// lost connection, a failed handshake, the peer ending the connection) or by a media send error;
// each runs the close callback. Dropping the last reference aborts the connection without running
// the close callback and without delivering anything further. It never waits for the wire thread
// (which may be running a callback waiting for the one who lets go): the socket is aborted on its
// thread a moment later, and no callback starts once that thread sees the last reference gone; one
// already under way there may still be running when the destructor returns.
class Wire : public std::enable_shared_from_this<Wire> {
public:
    static constexpr int controlBacklog = 512;  // frames in flight
    static constexpr int mediaBacklog = 25;     // frames in flight

    using OnClose = std::function<void()>;
    // Called with nullptr on success, or the failure.
    using Completion = std::function<void(std::exception_ptr)>;

    // The client end: connects to host (a name or an address literal) and port when started, with
    // the first key of `parameters` (8 s to establish TCP).
    static std::shared_ptr<Wire> toCentral(const std::string& host, std::uint16_t port,
                                           std::shared_ptr<const TransportParameters> parameters, OnClose onClose = {});

    // The central's end of a connection it accepted: takes ownership of the connected descriptor
    // at once (it is closed with the Wire even if never started). The handshake begins with start();
    // the identity the client offers is looked up in `parameters`; an unknown one gets no key and
    // the handshake fails. No TLS byte is exchanged before start(), so the owner can count and time
    // connections first. `host`, when given, is a thread with a running event loop that serves this
    // connection instead of a wire thread: a server whose own thread runs an event loop keeps its
    // connections there and saves two thread switches per frame. All said here of the wire thread
    // then holds for `host` (its callbacks run there; the blocking forms must not be used there).
    static std::shared_ptr<Wire> fromAccepted(qintptr descriptor, std::shared_ptr<const TransportParameters> parameters,
                                              OnClose onClose = {}, QThread* host = nullptr);

    ~Wire();
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    // Starts connecting (client) or the handshake (central). Frames admitted before the connection
    // is ready wait for it. A second call does nothing.
    void start();

    // Ends the connection now and runs the close callback on the caller's thread, every time it is
    // called (so the callback must be safe to run twice). Frames not yet handed to the kernel fail
    // with `disconnected`, and so does an outstanding receive.
    void close();

    // A control frame; blocks until the frame's bytes have been handed to the kernel. Throws the
    // encoding error, `malformedMessage` (too large), `congested`, `disconnected` or the network's
    // error. Must not be called on a wire thread.
    void send(const Message& message);

    // A control frame, without blocking: `done` runs once on `context`'s thread with nullptr when
    // the frame has been handed to the kernel, or with the failure (refusals included).
    void send(const Message& message, QObject* context, Completion done);

    // Without waiting, in the media or the control class. An encoding error, `congested` or
    // `disconnected` goes to `onError` at once on the caller's thread; a later send error goes to
    // `onError` on the wire thread. Nothing is reported on success. Once the connection has failed
    // or been lost, every frame is refused with that failure (`disconnected` after a close()).
    void submit(const Message& message, bool media, Completion onError);

    // A media frame without waiting. Throws the encoding error, `congested`, `disconnected` or the
    // failure that ended the connection; a later send error ends the connection and runs the close
    // callback.
    void sendMedia(const Message& message);
    // The same with a frame already made by encodeFrame(): one message encoded once can go to many
    // Wires.
    void sendMediaFrame(Bytes frame);

    // The next message; blocks. Fails with `malformedMessage` for a length outside 1..16384 (the
    // connection cannot be read further), `disconnected` when the peer ended the connection or the
    // Wire was closed, the network's error (TransportFailure), or MessageCodingError for JSON that
    // is not a message. Must not be called on a wire thread.
    Message receive();

    // The next message without blocking: exactly one of the two callbacks runs once, queued to
    // `context`'s thread. Destroy the Wire before `context`: nothing is delivered after the Wire
    // is gone.
    void receive(QObject* context, std::function<void(Message)> onMessage,
                 std::function<void(std::exception_ptr)> onFailure);

    // Frames admitted and not yet handed to the kernel (or failed).
    int inFlight() const;

    // A receive has been asked for and not yet answered.
    bool receiveOutstanding() const;

    // The central's end: the pre-shared-key identity the client offered in its handshake; empty
    // before the handshake asked for a key. Set before any message can be received.
    std::string peerIdentity() const;

    // How far the handshake has come: at the central's end, `answered` once a complete greeting
    // from the client has been answered, `established` once the client proved it holds a key.
    enum class Handshake { waiting, answered, established };
    Handshake handshake() const;

private:
    friend class detail::WireEngine;
    friend class detail::WireThreads;
    struct Outgoing {
        Bytes frame;
        bool media = false;
        Completion completion;  // runs on the wire thread
    };

    Wire(std::shared_ptr<const TransportParameters> parameters, OnClose onClose, QThread* host = nullptr);
    void launch();
    // Counts and queues one frame; refuses with the error it returns.
    std::exception_ptr admit(Bytes frame, bool media, Completion completion);
    void post(std::function<void(detail::WireEngine&)> work);
    // On the wire thread: writes the admitted frames.
    void drainHere();
    bool onWireThread() const;
    void requireOtherThread(const char* operation) const;
    void beginReceive(std::function<void(Message)> onMessage, std::function<void(std::exception_ptr)> onFailure);
    // The client's kernel holds too many unsent bytes for another media frame; under `lock`.
    bool kernelHoldsTooMuch() const;
    // Ends without an owner's close(): the connection failed or a media frame could not be sent.
    void endFromWire(std::exception_ptr reason);

    const std::shared_ptr<const TransportParameters> parameters;
    const OnClose onClose;
    std::shared_ptr<detail::WireThreads> threads;  // kept while this Wire lives; none on a host thread
    QThread* thread = nullptr;  // this Wire's wire thread: one of `threads`, or its host
    detail::WireEngine* engine = nullptr;

    // The one lock. Guards the fields below; held only to count, queue or flag, never while calling
    // out or touching the socket.
    mutable std::mutex lock;
    int pending = 0;                // frames admitted and not yet processed or failed
    std::deque<Outgoing> outbox;    // admitted, not yet taken by the wire thread
    bool drainPosted = false;       // a drain of `outbox` is queued on the wire thread's batch
    bool started = false;
    bool ended = false;             // closed, failed or lost: nothing more is admitted
    // Why it ended, once the connection failed or was lost: a frame offered later is refused with
    // it, so that a caller who comes late still learns what happened (a refused handshake, say).
    std::exception_ptr endedBy;
    bool receiving = false;         // a receive is outstanding
    Handshake progress = Handshake::waiting;
    // The client's socket, for asking the kernel how much it has not sent; set on the wire thread
    // once connected, read by admitting threads.
    std::atomic<int> unsentProbe{-1};
    std::string offeredIdentity;    // central's end: what the handshake's client named itself
};

}  // namespace veltrano
