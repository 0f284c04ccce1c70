#pragma once

#include <pulse/pulseaudio.h>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/AudioHardware.h"

namespace veltrano {

// One connection to the audio server (PulseAudio, or PipeWire through its PulseAudio service):
// a threaded main loop of its own ("veltrano.pulse") and a context on it. Every stream callback and
// event of this connection runs on that thread with the loop's lock held; any other thread takes the
// lock (Locked) before it touches the context or a stream.
class PulseServer {
public:
    // How long any one wait for the server may last. A healthy server answers in milliseconds; a
    // stopped or overloaded one would otherwise hold its caller until libpulse's own 30 s. Below
    // the engine's start limit, so a server that never answers fails a start cleanly.
    static constexpr auto answerLimit = std::chrono::seconds(4);

    using Deadline = std::chrono::steady_clock::time_point;

    // Connects and waits until the context is ready; throws AudioError(`failureText`) when the
    // server refuses or cannot be reached, AudioError(audioServerSilentText) when it does not
    // answer within answerLimit. With a `deadline`, every wait of this connection, the connection's
    // own included, ends by then too: a short-lived connection's whole work is bounded at once.
    explicit PulseServer(const std::string& failureText, std::optional<Deadline> deadline = std::nullopt);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Holds the loop's lock for a scope. Never used on the loop's own thread.
    class Locked {
    public:
        explicit Locked(PulseServer& server) : loop_(server.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Locked() { pa_threaded_mainloop_unlock(loop_); }
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    pa_context* context() const { return context_; }
    pa_threaded_mainloop* loop() const { return loop_; }
    // The kernel id of the loop's thread ("veltrano.pulse"), which runs every callback.
    pid_t loopThread() const { return loopThread_.load(); }

    // Blocking queries, called with the lock held (they wait on the loop).
    std::vector<AudioEndpoint> sinks();
    std::vector<AudioEndpoint> sources();
    std::optional<AudioEndpoint> sink(const std::string& name);
    std::optional<AudioEndpoint> sinkByIndex(std::uint32_t index);
    std::optional<AudioEndpoint> source(const std::string& name);
    std::optional<AudioEndpoint> sourceByIndex(std::uint32_t index);
    // The channel map of a sink as the server holds it.
    std::optional<pa_channel_map> sinkChannelMap(const std::string& name);
    std::string defaultSink();
    std::string defaultSource();

    // Sink, source and server events: (facility, event type, index), on the loop's thread. Called
    // with the lock held; replaces an earlier watcher.
    using Watcher = std::function<void(pa_subscription_event_type_t, std::uint32_t)>;
    void watch(Watcher watcher);

    // Waits (lock held) until the operation is done, then releases it. Throws
    // AudioError(audioServerSilentText) after answerLimit (or at the deadline), the operation
    // cancelled so that none of its callbacks runs afterwards.
    void await(pa_operation* operation);
    // Waits (lock held) until `done` holds, woken by the loop's signals; throws
    // AudioError(audioServerSilentText) when it still does not hold after answerLimit (or at the
    // deadline).
    void waitFor(const std::function<bool()>& done);

private:
    static void contextState(pa_context* context, void* self);
    static void subscription(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self);
    void release();

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    Watcher watcher_;
    std::atomic<pid_t> loopThread_{0};
    const std::optional<Deadline> deadline_;
};

}  // namespace veltrano
