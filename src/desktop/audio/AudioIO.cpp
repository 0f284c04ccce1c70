#include "audio/AudioIO.h"

#include <pthread.h>

#include "audio/AudioError.h"
#include "core/Samples.h"

namespace veltrano {

namespace {

const std::string noInterface = "Interface indisponível.";
const std::string noMicrophone = "Nenhum microfone disponível.";
const std::string changedText = "Dispositivo ou formato de áudio mudou. Conecte novamente para usar a nova configuração.";
const std::string stableText = "Notificação de áudio estável; sessão mantida.";

double uptime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

AudioIO::AudioIO(Log diagnostics, AudioBackendFactory backend)
    : diagnostics_(std::move(diagnostics)), makeBackend_(std::move(backend)),
      playout_(mixer_, &PlayoutPolicy::shared()) {}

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
    backend_ = makeBackend_();

    // Output: the sink, and where in its channels the mono mix goes.
    if (outputDevice && outputDevice->sink.empty()) throw AudioError::unavailable(noInterface);
    const auto sink = backend_->sink(outputDevice ? outputDevice->sink : std::string());
    if (!sink || sink->channels <= 0) throw AudioError::unavailable(noInterface);
    const bool mapped = outputDevice && outputChannel && *outputChannel >= 1;
    OutputMap map;
    if (mapped) {
        AudioHardware::mapOutput(*outputChannel, outputDevice->outputs, map);
        if (sink->channels != outputDevice->outputs) throw AudioError::unavailable(noInterface);
        mixer_.setChannelMap(map.entries);
    } else {
        mixer_.setChannelMap({0});
    }
    mixer_.setVolume(outputChannel && *outputChannel == 0 ? 0.0f : Mixer::defaultVolume);

    // Input: the source and its channel count, for picking one channel out of its frames.
    std::optional<AudioEndpoint> source;
    if (inputChannel >= 1) {
        if (inputDevice && inputDevice->source.empty()) throw AudioError::unavailable(noMicrophone);
        source = backend_->source(inputDevice ? inputDevice->source : std::string());
        if (!source || source->channels <= 0 || inputChannel > source->channels)
            throw AudioError::unavailable(noMicrophone);
    }

    // The sink's own layout, not remapped by name: our mix lands in channel k and nowhere else;
    // what the server kept is checked before anything plays into it.
    const bool kept =
        backend_->openOutput(*sink, mapped, [this](std::int16_t* out, std::size_t frames) { mixer_.render(out, frames); });
    if (mapped) AudioHardware::verifyOutput(*outputChannel, outputDevice->outputs, kept ? map : OutputMap{});

    if (source) {
        assembler_.configure(inputChannel, source->channels);
        delivering_ = true;
        delivery_ = std::thread([this] { deliver(); });
        backend_->openInput(*source, [this](const std::int16_t* in, std::size_t frames) {
            assembler_.feed(in, frames, [this](const FrameAssembler::Frame& frame) {
                if (captured_.push([&](CapturedFrame& slot) { slot.samples = frame; }))
                    capturedCount_.release();
                else
                    captureDrops_.fetch_add(1, std::memory_order_relaxed);
            });
        });
    }

    // A change of one of ours is judged after it settles.
    liveGeneration_ = generation_;
    backend_->watch([this] { changed(liveGeneration_.load()); });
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
    liveGeneration_ = 0;
    running_ = false;
    queue_.stopRepeating();
    if (backend_) {
        backend_->close();
        underruns_.fetch_add(backend_->underruns(), std::memory_order_relaxed);
        backend_.reset();
    }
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
        if (backend_->unchanged()) {
            if (diagnostics_) diagnostics_(stableText);
        } else if (onFailure_) {
            onFailure_(changedText);
        }
    });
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

}  // namespace veltrano
