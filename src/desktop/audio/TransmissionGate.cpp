/*
 * Passes captured frames from enqueue() through the queue's thread to send(), which encodes each
 * one and submits it to the current Wire. set() and send() share the lock, so a switch waits out
 * the frame in progress, and the revision stamped on a frame at enqueue() makes it fall away if a
 * switch came in between.
 */
#include "audio/TransmissionGate.h"

#include "protocol/VeltranoError.h"

namespace veltrano {

TransmissionGate::TransmissionGate() : outgoing_(std::make_unique<OutgoingAudio>(MediaCodec::pcm24, opusCoding())) {}

TransmissionGate::~TransmissionGate() = default;

void TransmissionGate::set(std::shared_ptr<Wire> wire, bool enabled) {
    std::lock_guard guard(lock_);
    ++revision_;  // unsigned: wraps
    wire_ = std::move(wire);
    enabled_ = enabled;
}

void TransmissionGate::enqueue(const Bytes& frame) {
    std::uint64_t revision = 0;
    {
        std::lock_guard guard(lock_);
        if (!enabled_) return;
        revision = revision_;
    }
    queue_.post([this, revision, frame] { send(revision, frame); });
}

void TransmissionGate::send(std::uint64_t revision, const Bytes& frame) {
    std::lock_guard guard(lock_);
    // A frame stamped 7 is dropped once set() has made the revision 8, even if sending is on again
    // by then.
    if (revision != revision_ || !enabled_ || !wire_) return;
    std::weak_ptr<OnError> handler = onError_;
    submit(*wire_, outgoing_->message(frame), [handler](std::exception_ptr error) {
        if (!error) return;
        try {
            // Rethrown only to learn its type; whatever is not congestion falls through to the
            // handler below.
            std::rethrow_exception(error);
        } catch (const NetworkFailure& failure) {
            // A congested media path loses this frame only.
            if (failure.error == VeltranoError::congested) return;
        } catch (...) {
        }
        if (auto onError = handler.lock(); onError && *onError) (*onError)(error);
    });
}

void TransmissionGate::submit(Wire& wire, const Message& message, Wire::Completion onError) {
    wire.submit(message, true, std::move(onError));
}

void TransmissionGate::setOutgoing(std::unique_ptr<OutgoingAudio> outgoing) {
    std::lock_guard guard(lock_);
    outgoing_ = std::move(outgoing);
}

void TransmissionGate::setOnError(OnError onError) { *onError_ = std::move(onError); }

}  // namespace veltrano
