#include "audio/AudioIO.h"

#include <pthread.h>

#include <algorithm>

#include "core/Samples.h"
#include "audio/AudioError.h"
#include "audio/PulseServer.h"

namespace veltrano {

namespace {

const std::string noInterface = "Interface indisponível.";
const std::string noMicrophone = "Nenhum microfone disponível.";
const std::string changedText = "Dispositivo ou formato de áudio mudou. Conecte novamente para usar a nova configuração.";
const std::string stableText = "Notificação de áudio estável; sessão mantida.";
constexpr std::uint32_t sampleRate = 48000;

double uptime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::uint32_t bytesFor(double seconds, int channels) {
    return static_cast<std::uint32_t>(seconds * sampleRate) * 2u * static_cast<std::uint32_t>(channels);
}

}  // namespace

AudioIO::AudioIO(Log diagnostics) : diagnostics_(std::move(diagnostics)), playout_(mixer_, &PlayoutPolicy::shared()) {}

AudioIO::~AudioIO() { stop(); }

void AudioIO::start(const std::optional<AudioHardwareDevice>& device,
                    const std::optional<AudioHardwareDevice>& inputDevice,
                    const std::optional<AudioHardwareDevice>& outputDevice, int inputChannel,
                    std::optional<int> outputChannel, OnFrame onFrame, OnFailure onFailure) {
    queue_.sync([&] {
        onFrame_ = std::move(onFrame);
        onFailure_ = std::move(onFailure);
        try {
            startOnQueue(inputDevice ? inputDevice : device, outputDevice ? outputDevice : device, inputChannel,
                         outputChannel);
        } catch (...) {
            cleanup();
            throw;
        }
    });
}

void AudioIO::startOnQueue(const std::optional<AudioHardwareDevice>& inputDevice,
                           const std::optional<AudioHardwareDevice>& outputDevice, int inputChannel,
                           std::optional<int> outputChannel) {
    ++generation_;
    snapshot_ = Snapshot{generation_, {}, std::nullopt};
    server_ = std::make_unique<PulseServer>(noInterface);
    PulseServer::Locked locked(*server_);

    // Output: the sink, and where in its channels the mono mix goes.
    if (outputDevice && outputDevice->sink.empty()) throw AudioError::unavailable(noInterface);
    const std::string sinkName = outputDevice ? outputDevice->sink : server_->defaultSink();
    const auto sink = sinkName.empty() ? std::nullopt : server_->sink(sinkName);
    const auto sinkMap = sinkName.empty() ? std::nullopt : server_->sinkChannelMap(sinkName);
    if (!sink || sink->channels <= 0 || !sinkMap) throw AudioError::unavailable(noInterface);
    pa_sample_spec outSpec{PA_SAMPLE_S16LE, sampleRate, 1};
    pa_channel_map outMap;
    pa_channel_map_init_mono(&outMap);
    auto outFlags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                   PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    const bool mapped = outputDevice && outputChannel && *outputChannel >= 1;
    OutputMap map;
    if (mapped) {
        // The sink's own layout, not remapped by name: our mix lands in channel k and nowhere else.
        AudioHardware::mapOutput(*outputChannel, outputDevice->outputs, map);
        if (sink->channels != outputDevice->outputs) throw AudioError::unavailable(noInterface);
        outSpec.channels = static_cast<std::uint8_t>(sink->channels);
        outMap = *sinkMap;
        outFlags = static_cast<pa_stream_flags_t>(outFlags | PA_STREAM_NO_REMAP_CHANNELS);
        mixer_.setChannelMap(map.entries);
    } else {
        mixer_.setChannelMap({0});
    }
    mixer_.setVolume(outputChannel && *outputChannel == 0 ? 0.0f : Mixer::defaultVolume);

    // Input: the source and its channel count, for picking one channel out of its frames.
    std::optional<AudioEndpoint> source;
    if (inputChannel >= 1) {
        if (inputDevice && inputDevice->source.empty()) throw AudioError::unavailable(noMicrophone);
        const std::string sourceName = inputDevice ? inputDevice->source : server_->defaultSource();
        source = sourceName.empty() ? std::nullopt : server_->source(sourceName);
        if (!source || source->channels <= 0 || inputChannel > source->channels)
            throw AudioError::unavailable(noMicrophone);
    }

    const auto connectFailure = [this] {
        return AudioError::unavailable("Não foi possível selecionar a interface (" +
                                       std::to_string(-pa_context_errno(server_->context())) + ").");
    };
    const auto awaitReady = [&](pa_stream* stream) {
        for (;;) {
            const auto state = pa_stream_get_state(stream);
            if (state == PA_STREAM_READY) return;
            if (!PA_STREAM_IS_GOOD(state)) throw connectFailure();
            pa_threaded_mainloop_wait(server_->loop());
        }
    };

    output_ = pa_stream_new(server_->context(), "Veltrano playback", &outSpec, &outMap);
    if (!output_) throw AudioError::unavailable(noInterface);
    pa_stream_set_state_callback(output_, &AudioIO::streamState, this);
    pa_stream_set_write_callback(output_, &AudioIO::writeReady, this);
    pa_stream_set_underflow_callback(output_, &AudioIO::underflow, this);
    const std::uint32_t unset = static_cast<std::uint32_t>(-1);
    pa_buffer_attr outAttr{unset, bytesFor(outputLatency, outSpec.channels), unset, unset, unset};
    if (pa_stream_connect_playback(output_, sink->name.c_str(), &outAttr, outFlags, nullptr, nullptr) < 0)
        throw connectFailure();
    awaitReady(output_);

    if (mapped) {
        // What the server kept: the stream must carry the sink's very layout and channel count.
        const auto* kept = pa_stream_get_channel_map(output_);
        const auto* spec = pa_stream_get_sample_spec(output_);
        OutputMap carried;
        if (kept && spec && spec->channels == sink->channels && pa_channel_map_equal(kept, &*sinkMap))
            carried = map;
        AudioHardware::verifyOutput(*outputChannel, outputDevice->outputs, carried);
    }
    snapshot_.output = Side{pa_stream_get_device_index(output_), sink->channels, sampleRate};

    if (source) {
        inputChannels_ = source->channels;
        assembler_.configure(inputChannel, source->channels);
        pa_sample_spec inSpec{PA_SAMPLE_S16LE, sampleRate, static_cast<std::uint8_t>(source->channels)};
        input_ = pa_stream_new(server_->context(), "Veltrano capture", &inSpec, nullptr);
        if (!input_) throw AudioError::unavailable(noMicrophone);
        pa_stream_set_state_callback(input_, &AudioIO::streamState, this);
        pa_stream_set_read_callback(input_, &AudioIO::readReady, this);
        pa_buffer_attr inAttr{unset, unset, unset, unset, bytesFor(captureFragment, source->channels)};
        const auto inFlags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        delivering_ = true;
        delivery_ = std::thread([this] { deliver(); });
        if (pa_stream_connect_record(input_, source->name.c_str(), &inAttr, inFlags) < 0) throw connectFailure();
        awaitReady(input_);
        snapshot_.input = Side{pa_stream_get_device_index(input_), source->channels, sampleRate};
    }

    // Device events of the server: a change of one of ours is judged after it settles.
    server_->watch([this](pa_subscription_event_type_t type, std::uint32_t index) {
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const bool ours = (facility == PA_SUBSCRIPTION_EVENT_SINK && index == snapshot_.output.device) ||
                          (facility == PA_SUBSCRIPTION_EVENT_SOURCE && snapshot_.input &&
                           index == snapshot_.input->device);
        if (ours) changed(liveGeneration_->load());
    });
    liveGeneration_->store(generation_);
    running_ = true;
    queue_.repeat(tickPeriod, [this] {
        if (running_) playout_.tick(uptime());
    });
}

void AudioIO::stop() {
    if (queue_.onQueue()) return;
    queue_.sync([this] { cleanup(); });
}

void AudioIO::cleanup() {
    ++generation_;
    liveGeneration_->store(0);
    running_ = false;
    queue_.stopRepeating();
    if (server_) {
        PulseServer::Locked locked(*server_);
        server_->watch(nullptr);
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
    server_.reset();
    if (delivery_.joinable()) {
        delivering_ = false;
        capturedCount_.release();
        delivery_.join();
    }
    while (captured_.front()) captured_.pop();
    while (capturedCount_.try_acquire()) {
    }
    playout_.clear();
}

void AudioIO::play(const Bytes& frame, const std::string& source) {
    if (frame.size() != AudioFrame::bytes) return;
    queue_.post([this, frame, source] {
        if (running_) playout_.play(frame, source, uptime());
    });
}

std::optional<int> AudioIO::speakerTarget(const std::string& source) {
    std::optional<int> target;
    queue_.sync([&] {
        if (const auto speaker = playout_.speaker(source)) target = speaker->target;
    });
    return target;
}

void AudioIO::changed(std::uint64_t generation) {
    if (generation == 0) return;
    queue_.postAfter(settleDelay, [this, generation] {
        if (generation != generation_ || !running_) return;
        check(snapshot_);
    });
}

void AudioIO::check(const Snapshot& snapshot) {
    bool same = true;
    {
        PulseServer::Locked locked(*server_);
        const auto sideHolds = [&](pa_stream* stream, const Side& side, bool sink) {
            if (!stream || pa_stream_get_state(stream) != PA_STREAM_READY) return false;
            if (pa_stream_get_device_index(stream) != side.device) return false;
            const auto* spec = pa_stream_get_sample_spec(stream);
            if (!spec || spec->rate != side.rate) return false;
            const auto device = sink ? server_->sinkByIndex(side.device) : server_->sourceByIndex(side.device);
            return device && device->channels == side.channels;
        };
        same = sideHolds(output_, snapshot.output, true) &&
               (!snapshot.input || sideHolds(input_, *snapshot.input, false));
    }
    if (same) {
        if (diagnostics_) diagnostics_(stableText);
    } else if (onFailure_) {
        onFailure_(changedText);
    }
}

void AudioIO::deliver() {
    pthread_setname_np(pthread_self(), "veltrano.captur");
    Bytes frame(AudioFrame::bytes);
    for (;;) {
        capturedCount_.acquire();
        if (!delivering_) return;
        auto* captured = captured_.front();
        if (!captured) continue;
        for (int i = 0; i < AudioFrame::samples; ++i)
            samples::store(frame.data() + 2 * i, captured->samples[static_cast<std::size_t>(i)]);
        captured_.pop();
        if (onFrame_) onFrame_(frame);
    }
}

// ---- the server's thread: no allocation, no waiting ----

void AudioIO::writeReady(pa_stream* stream, std::size_t bytes, void* self) {
    auto* io = static_cast<AudioIO*>(self);
    const std::size_t frameBytes = 2 * io->mixer_.channels();
    // The server's buffer blocks are smaller than a large request (64 KiB): write in as many pieces
    // as it takes, or the stream waits for the rest before it plays.
    while (bytes >= frameBytes) {
        void* data = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || !data) return;
        size = std::min(size, bytes);
        size -= size % frameBytes;
        if (size == 0) {
            pa_stream_cancel_write(stream);
            return;
        }
        io->mixer_.render(static_cast<std::int16_t*>(data), size / frameBytes);
        if (pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
        bytes -= size;
    }
}

void AudioIO::readReady(pa_stream* stream, std::size_t, void* self) {
    auto* io = static_cast<AudioIO*>(self);
    const std::size_t frameBytes = 2 * static_cast<std::size_t>(io->inputChannels_);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t size = 0;
        if (pa_stream_peek(stream, &data, &size) < 0 || size == 0) return;
        if (data)
            io->assembler_.feed(static_cast<const std::int16_t*>(data), size / frameBytes, [io](const auto& frame) {
                if (io->captured_.push([&](CapturedFrame& slot) { slot.samples = frame; }))
                    io->capturedCount_.release();
                else
                    io->captureDrops_.fetch_add(1, std::memory_order_relaxed);
            });
        pa_stream_drop(stream);
    }
}

void AudioIO::underflow(pa_stream*, void* self) {
    static_cast<AudioIO*>(self)->underruns_.fetch_add(1, std::memory_order_relaxed);
}

void AudioIO::streamState(pa_stream* stream, void* self) {
    auto* io = static_cast<AudioIO*>(self);
    pa_threaded_mainloop_signal(io->server_->loop(), 0);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) io->changed(io->liveGeneration_->load());
}

}  // namespace veltrano
