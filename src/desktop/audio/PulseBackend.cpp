/*
 * Plays and captures 48 kHz 16-bit audio through a PulseAudio server, with one output and one
 * input stream sharing a connection. A device is looked up before its stream is opened, because
 * the lookup also remembers whether the default was asked for, and opening uses that to decide
 * whether to follow the default. Audio then flows on the server's loop thread: the write callback
 * has the renderer fill the stream's memory, and the read callback hands over captured fragments.
 * Methods that touch the streams take the server's lock, which libpulse already holds while it
 * runs the callbacks.
 */
#include <algorithm>
#include <atomic>

#include "audio/AudioBackend.h"
#include "audio/AudioError.h"
#include "audio/PulseServer.h"

namespace veltrano {

namespace {

constexpr std::uint32_t sampleRate = 48000;
constexpr double outputLatency = 0.020;    // seconds the server may buffer ahead of the render
constexpr double captureFragment = 0.010;  // seconds per capture delivery (clamped by the server)
// In a buffer attribute, PulseAudio reads this value as a request for the server's own default.
constexpr auto unset = static_cast<std::uint32_t>(-1);

// Seconds are cut to whole samples before the multiplication, so the result is a whole number of
// frames: 0.020 s is 960 samples, 1920 bytes in mono and 3840 in stereo.
std::uint32_t bytesFor(double seconds, int channels) {
    return static_cast<std::uint32_t>(seconds * sampleRate) * 2u * static_cast<std::uint32_t>(channels);
}

// Streams are opened with PA_STREAM_DONT_MOVE: a stream whose device goes away fails rather than
// moving silently to another device, and the failure is reported as a change. A stream opened on
// the server's default device stays on that device when the user picks another default, so a new
// default is reported as a change too: the session was meant to follow the default.
class PulseBackend final : public AudioBackend {
public:
    // Connects at once and throws with this text when the connection fails, so the other methods
    // can rely on a context that became ready.
    PulseBackend() : server_("Interface indisponível.") {}
    ~PulseBackend() override { close(); }

    std::optional<AudioEndpoint> sink(const std::string& name) override {
        PulseServer::Locked locked(server_);
        const auto chosen = name.empty() ? server_.defaultSink() : name;
        // Written on each lookup: asking for a named sink clears an earlier default, so the stream
        // opened next is not taken for one that follows the default.
        defaultSinkAsked_ = name.empty() ? chosen : std::string();
        if (chosen.empty()) return std::nullopt;
        return server_.sink(chosen);
    }

    // Kept apart from the sink's lookup, so the output can follow the default while the input
    // stays on a chosen device, or the reverse.
    std::optional<AudioEndpoint> source(const std::string& name) override {
        PulseServer::Locked locked(server_);
        const auto chosen = name.empty() ? server_.defaultSource() : name;
        defaultSourceAsked_ = name.empty() ? chosen : std::string();
        if (chosen.empty()) return std::nullopt;
        return server_.source(chosen);
    }

    // Returns whether the stream ended up with exactly the sink's channel count and map. A mono
    // stream on a stereo sink plays but gives false. Throws when the sink has gone or the stream
    // cannot be opened.
    bool openOutput(const AudioEndpoint& sink, bool ownLayout, Render render) override {
        PulseServer::Locked locked(server_);
        // Needed in mono too, for the comparison at the end.
        const auto map = server_.sinkChannelMap(sink.name);
        if (!map) throw AudioError::unavailable("Interface indisponível.");
        pa_sample_spec spec{PA_SAMPLE_S16LE, sampleRate, 1};
        pa_channel_map layout;
        pa_channel_map_init_mono(&layout);
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (ownLayout) {
            spec.channels = static_cast<std::uint8_t>(map->channels);
            layout = *map;
            // Without remapping, channels reach the device by their index in the frame and not by
            // speaker position, so the renderer addresses the device's channels directly.
            flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_NO_REMAP_CHANNELS);
        }
        // The renderer and the frame size must be in place before connecting: the wait for
        // readiness lets go of the lock, and the server may ask for audio before this method
        // returns.
        render_ = std::move(render);
        frameBytes_ = 2u * spec.channels;
        output_ = pa_stream_new(server_.context(), "Veltrano playback", &spec, &layout);
        if (!output_) throw AudioError::unavailable("Interface indisponível.");
        pa_stream_set_state_callback(output_, &PulseBackend::streamState, this);
        pa_stream_set_write_callback(output_, &PulseBackend::writeReady, this);
        pa_stream_set_underflow_callback(output_, &PulseBackend::underflow, this);
        // The second field is the target buffer length; with PA_STREAM_ADJUST_LATENCY the server
        // tries to fit the whole output latency to it.
        pa_buffer_attr attributes{unset, bytesFor(outputLatency, spec.channels), unset, unset, unset};
        if (pa_stream_connect_playback(output_, sink.name.c_str(), &attributes, flags, nullptr, nullptr) < 0)
            throw connectFailure();
        awaitReady(output_);
        // The device index is known once the stream is ready, so it is read after the wait. Later
        // events and checks are matched against it.
        output = Side{pa_stream_get_device_index(output_), sink.channels};
        followedSink_ = sink.name == defaultSinkAsked_ ? sink.name : std::string();
        const auto* kept = pa_stream_get_channel_map(output_);
        const auto* opened = pa_stream_get_sample_spec(output_);
        return kept && opened && opened->channels == map->channels && pa_channel_map_equal(kept, &*map);
    }

    // Captures with the source's own channel count, so the callback gets interleaved frames of
    // that width. The null channel map leaves the layout to the library's default for that count.
    void openInput(const AudioEndpoint& source, Capture capture) override {
        PulseServer::Locked locked(server_);
        capture_ = std::move(capture);
        inputFrameBytes_ = 2u * static_cast<std::size_t>(source.channels);
        pa_sample_spec spec{PA_SAMPLE_S16LE, sampleRate, static_cast<std::uint8_t>(source.channels)};
        input_ = pa_stream_new(server_.context(), "Veltrano capture", &spec, nullptr);
        if (!input_) throw AudioError::unavailable("Nenhum microfone disponível.");
        pa_stream_set_state_callback(input_, &PulseBackend::streamState, this);
        pa_stream_set_read_callback(input_, &PulseBackend::readReady, this);
        // For recording, the last field, the fragment size, sets how much audio comes at a time.
        pa_buffer_attr attributes{unset, unset, unset, unset, bytesFor(captureFragment, source.channels)};
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(input_, source.name.c_str(), &attributes, flags) < 0) throw connectFailure();
        awaitReady(input_);
        input = Side{pa_stream_get_device_index(input_), source.channels};
        followedSource_ = source.name == defaultSourceAsked_ ? source.name : std::string();
    }

    // The callback runs on the loop thread with the lock held, so it must not wait for the server
    // there. Events on our devices also come for harmless changes such as volume; unchanged tells
    // whether anything that matters differs.
    void watch(Change onChange) override {
        PulseServer::Locked locked(server_);
        onChange_ = std::move(onChange);
        server_.watch([this](pa_subscription_event_type_t type, std::uint32_t index) {
            // The event type packs the facility and the kind of event together. Only the facility
            // is compared, so a new, changed or removed device counts alike. A change of default
            // arrives as a server event, which is of interest only while a stream follows a
            // default.
            const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
            const bool ours = (facility == PA_SUBSCRIPTION_EVENT_SINK && output_ && index == output.device) ||
                              (facility == PA_SUBSCRIPTION_EVENT_SOURCE && input_ && index == input.device) ||
                              (facility == PA_SUBSCRIPTION_EVENT_SERVER &&
                               (!followedSink_.empty() || !followedSource_.empty()));
            if (ours && onChange_) onChange_();
        });
    }

    // Asks the server again and waits for its answers, so it cannot run on the loop thread. A
    // direction without a stream counts as unchanged.
    bool unchanged() override {
        PulseServer::Locked locked(server_);
        const auto holds = [&](pa_stream* stream, const Side& side, bool sink) {
            if (!stream) return true;
            if (pa_stream_get_state(stream) != PA_STREAM_READY) return false;
            if (pa_stream_get_device_index(stream) != side.device) return false;
            const auto* spec = pa_stream_get_sample_spec(stream);
            if (!spec || spec->rate != sampleRate) return false;
            const auto device = sink ? server_.sinkByIndex(side.device) : server_.sourceByIndex(side.device);
            // A device that has vanished comes back empty and fails here, as does one whose
            // channel count differs from that at opening.
            return device && device->channels == side.channels;
        };
        if (!holds(output_, output, true) || !holds(input_, input, false)) return false;
        if (output_ && !followedSink_.empty() && server_.defaultSink() != followedSink_) return false;
        if (input_ && !followedSource_.empty() && server_.defaultSource() != followedSource_) return false;
        return true;
    }

    // Can be called repeatedly and with no stream open, since closed pointers are reset to null.
    // Callbacks are removed before disconnecting, because the disconnect itself changes the
    // stream's state and would be reported as a device change.
    void close() override {
        PulseServer::Locked locked(server_);
        server_.watch(nullptr);
        onChange_ = nullptr;
        for (pa_stream** stream : {&output_, &input_}) {
            if (!*stream) continue;
            pa_stream_set_state_callback(*stream, nullptr, nullptr);
            pa_stream_set_write_callback(*stream, nullptr, nullptr);
            pa_stream_set_read_callback(*stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(*stream, nullptr, nullptr);
            pa_stream_disconnect(*stream);
            pa_stream_unref(*stream);
            *stream = nullptr;
        }
    }

    // Counts over the backend's life, across closing and reopening. Relaxed order is enough
    // because no other data is published through the counter.
    std::uint64_t underruns() const override { return underruns_.load(std::memory_order_relaxed); }

    // Both streams are served by the one loop thread, so the list holds one id, or none while that
    // thread is unknown.
    std::vector<pid_t> audioThreads() const override {
        const pid_t loop = server_.loopThread();
        if (loop <= 0) return {};
        return {loop};
    }

private:
    struct Side {
        std::uint32_t device = PA_INVALID_INDEX;
        int channels = 0;
    };

    // Must be called before another libpulse call replaces the context's last error. The code is
    // shown negative, as libpulse functions return it.
    AudioError connectFailure() {
        return AudioError::unavailable("Não foi possível selecionar a interface (" +
                                       std::to_string(-pa_context_errno(server_.context())) + ").");
    }

    // Lock held.
    void awaitReady(pa_stream* stream) {
        // A failed stream ends the wait at once instead of using up the time limit; the state
        // check afterwards tells the two outcomes apart.
        server_.waitFor([stream] {
            const auto state = pa_stream_get_state(stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (pa_stream_get_state(stream) != PA_STREAM_READY) throw connectFailure();
    }

    // ---- the server's thread: no allocation, no waiting ----

    static void writeReady(pa_stream* stream, std::size_t bytes, void* self) {
        auto* backend = static_cast<PulseBackend*>(self);
        const std::size_t frameBytes = backend->frameBytes_;
        // The server's buffer blocks are smaller than a large request (64 KiB): write in as many
        // pieces as it takes, or the stream waits for the rest before it plays.
        while (bytes >= frameBytes) {
            void* data = nullptr;
            std::size_t size = bytes;
            if (pa_stream_begin_write(stream, &data, &size) < 0 || !data) return;
            // The library may offer a block of another size than asked. The piece is held to the
            // request and to whole frames: with 4-byte frames, 1918 bytes become 1916.
            size = std::min(size, bytes);
            size -= size % frameBytes;
            if (size == 0) {
                // A begun write has to be either written or cancelled.
                pa_stream_cancel_write(stream);
                return;
            }
            // The whole piece is sent on, so the renderer must fill every frame, with silence when
            // it has nothing to play.
            backend->render_(static_cast<std::int16_t*>(data), size / frameBytes);
            if (pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            bytes -= size;
        }
    }

    static void readReady(pa_stream* stream, std::size_t, void* self) {
        auto* backend = static_cast<PulseBackend*>(self);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t size = 0;
            // Size 0 means an empty buffer, with nothing to drop.
            if (pa_stream_peek(stream, &data, &size) < 0 || size == 0) return;
            // Null data with a size is a hole in the recording: no samples are delivered for it,
            // but it must still be dropped for reading to move on.
            if (data) backend->capture_(static_cast<const std::int16_t*>(data), size / backend->inputFrameBytes_);
            pa_stream_drop(stream);
        }
    }

    static void underflow(pa_stream*, void* self) {
        static_cast<PulseBackend*>(self)->underruns_.fetch_add(1, std::memory_order_relaxed);
    }

    static void streamState(pa_stream* stream, void* self) {
        auto* backend = static_cast<PulseBackend*>(self);
        // Wakes awaitReady, which sleeps until the state it tests has changed.
        pa_threaded_mainloop_signal(backend->server_.loop(), 0);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && backend->onChange_) backend->onChange_();
    }

    // Declared first, so it is destroyed after the members its callbacks use.
    PulseServer server_;
    pa_stream* output_ = nullptr;
    pa_stream* input_ = nullptr;
    Side output;
    Side input;
    // The default device names when the last lookup asked for the default, and the devices of
    // streams opened on the default (empty: opened on a chosen device).
    std::string defaultSinkAsked_;
    std::string defaultSourceAsked_;
    std::string followedSink_;
    std::string followedSource_;
    Render render_;
    Capture capture_;
    Change onChange_;
    // Starts at one mono 16-bit frame, so the callbacks never divide by zero.
    std::size_t frameBytes_ = 2;
    std::size_t inputFrameBytes_ = 2;
    std::atomic<std::uint64_t> underruns_{0};
};

}  // namespace

std::unique_ptr<AudioBackend> pulseBackend() { return std::make_unique<PulseBackend>(); }

}  // namespace veltrano
