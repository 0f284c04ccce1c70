#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "protocol/AudioPackets.h"
#include "protocol/Wire.h"
#include "audio/SerialQueue.h"

namespace veltrano {

// Between a session's capture and its Wire: encodes and submits captured frames on the media path
// while sending is on, off the capture thread. Every set() is a clean cut: when it returns, no frame
// enqueued before it is being encoded or submitted, and none will be.
//
// Lock order: the gate's lock, then the encoder's (inside the packer), then the Wire's; nothing
// takes the gate's lock while holding either of the others.
class TransmissionGate {
public:
    using OnError = std::function<void(std::exception_ptr)>;

    TransmissionGate();
    virtual ~TransmissionGate();
    TransmissionGate(const TransmissionGate&) = delete;
    TransmissionGate& operator=(const TransmissionGate&) = delete;

    // Any thread but the gate's own; waits for a frame in progress.
    void set(std::shared_ptr<Wire> wire, bool enabled);
    // The capture side: one 1920-byte frame; returns at once.
    void enqueue(const Bytes& frame);

    // Only while the gate is closed (after creation, or after login before the first talk).
    void setOutgoing(std::unique_ptr<OutgoingAudio> outgoing);
    void setOnError(OnError onError);

protected:
    // The media-path submission; a seam for tests that watch what leaves without a connection.
    virtual void submit(Wire& wire, const Message& message, Wire::Completion onError);

private:
    void send(std::uint64_t revision, const Bytes& frame);

    std::mutex lock_;  // guards the four fields below and is held while `outgoing_` encodes
    std::uint64_t revision_ = 0;
    std::shared_ptr<Wire> wire_;
    bool enabled_ = false;
    std::unique_ptr<OutgoingAudio> outgoing_;
    // Shared with submission handlers, which hold it weakly: a late failure after the gate is gone
    // reaches nobody.
    std::shared_ptr<OnError> onError_ = std::make_shared<OnError>();
    SerialQueue queue_{"veltrano.capture.send"};  // last: it stops before the state its work uses
};

}  // namespace veltrano
