#include "audio/AudioIO.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "audio/AudioError.h"
#include "audio/RealtimeScheduling.h"
#include "core/Samples.h"

namespace veltrano {

namespace {

const std::string noInterface = "Interface indisponível.";
const std::string noMicrophone = "Nenhum microfone disponível.";
const std::string changedText = "Dispositivo ou formato de áudio mudou. Conecte novamente para usar a nova configuração.";
const std::string stableText = "Notificação de áudio estável; sessão mantida.";
const std::string stopHungText = "O dispositivo de áudio não respondeu ao parar; a próxima conexão usa outro acesso ao áudio.";

// One work item on the playback queue whose caller may stop waiting for it. An abandoned item
// counts its engine as hung until the item has finished.
struct Handoff {
    explicit Handoff(std::shared_ptr<HungEngines> engines) : hung(std::move(engines)) {}

    std::mutex lock;  // guards the fields below
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;  // the caller gave up waiting
    std::exception_ptr error;
    const std::shared_ptr<HungEngines> hung;

    // Waits up to `limit`; false (and the item abandoned) when it has not finished.
    bool wait(std::chrono::steady_clock::duration limit) {
        std::unique_lock guard(lock);
        if (finished.wait_for(guard, limit, [this] { return done; })) return true;
        abandoned = true;
        // Under the item's lock, so that the release after a late finish never comes first.
        if (hung) hung->hold();
        return false;
    }
    // Marks the item finished; true when its caller had already given up. `beforeWaking` runs
    // under the lock when the caller still waits, so the caller finds it done.
    bool finish(std::exception_ptr failure, const std::function<void()>& beforeWaking = {}) {
        bool gone;
        {
            std::lock_guard guard(lock);
            done = true;
            error = std::move(failure);
            gone = abandoned;
            if (!gone && beforeWaking) beforeWaking();
        }
        finished.notify_all();
        return gone;
    }
    bool givenUp() {
        std::lock_guard guard(lock);
        return abandoned;
    }
    // After a finish that found its caller gone, once the device is closed again.
    void letGo() {
        if (hung) hung->release();
    }
};

double uptime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

bool HungEngines::any() const {
    std::lock_guard guard(lock_);
    return count_ > 0;
}

void HungEngines::hold() {
    std::lock_guard guard(lock_);
    ++count_;
}

void HungEngines::release() {
    bool last;
    {
        std::lock_guard guard(lock_);
        last = --count_ == 0;
    }
    if (last && letGo_) letGo_();
}

AudioIO::AudioIO(Log diagnostics, AudioBackendFactory backend, Clock clock)
    : diagnostics_(std::move(diagnostics)), makeBackend_(std::move(backend)), clock_(std::move(clock)),
      playout_(mixer_, &PlayoutPolicy::shared()) {}

AudioIO::~AudioIO() {
    stop();
    // A hung device still holds the playback queue: the engine goes only once it has let go and
    // the queued stop has run (dispose() keeps this wait off every thread that matters).
    if (hung_) queue_.sync([this] { cleanup(); });
}

void AudioIO::start(const std::optional<AudioHardwareDevice>& device,
                    const std::optional<AudioHardwareDevice>& inputDevice,
                    const std::optional<AudioHardwareDevice>& outputDevice, int inputChannel,
                    std::optional<int> outputChannel, OnFrame onFrame, OnFailure onFailure) {
    if (hung_) throw AudioError::unavailable(AudioIO::hungText);
    auto handoff = std::make_shared<Handoff>(hungEngines_);
    queue_.post([this, handoff, input = inputDevice ? inputDevice : device, output = outputDevice ? outputDevice : device,
                 inputChannel, outputChannel, onFrame = std::move(onFrame), onFailure = std::move(onFailure)]() mutable {
        if (handoff->givenUp()) {
            // Its caller gave up while the queue was held before it: the engine is hung and nobody
            // will play into it or stop it, so it is left stopped, and it counts as hung no longer.
            cleanup();
            handoff->letGo();
            return;
        }
        // A start of a running engine begins from a stopped one: a second backend and capture
        // thread never sit beside the first.
        if (running_) cleanup();
        onFrame_ = std::move(onFrame);
        onFailure_ = std::move(onFailure);
        std::exception_ptr failure;
        try {
            startOnQueue(input, output, inputChannel, outputChannel);
        } catch (...) {
            failure = std::current_exception();
            cleanup();
        }
        // Frames go on from the moment the start returns: one captured right after it is not lost.
        const bool started = !failure;
        if (handoff->finish(failure, [this, started] { handOn_ = started; })) {
            // Started after its caller gave up: nobody will play into it or stop it.
            if (started) cleanup();
            handoff->letGo();
        }
    });
    if (!handoff->wait(startLimit_)) {
        hung_ = true;
        throw AudioError::unavailable(AudioIO::hungText);
    }
    if (handoff->error) std::rethrow_exception(handoff->error);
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
    report_.begin(now(), mixer_.rendered(), counts());
    queue_.repeat(tickPeriod, [this] {
        if (!running_) return;
        const double at = now();
        playout_.tick(at);
        // Composed here, never on the server's thread: the render only counts.
        if (!report_.due(at)) return;
        const auto heard = playout_.queues(report_.lookedAt());
        const auto line = report_.look(at, mixer_.rendered(), counts(), heard);
        if (line && diagnostics_) diagnostics_(*line);
    });
    // After the start, not inside it: asking rtkit may take a moment, and the caller is waiting.
    queue_.post([this, generation = generation_] {
        if (generation != generation_ || !running_) return;
        // Grants run from best to worst: the log says what every thread got at least.
        auto grant = RealtimeScheduling::raise(RealtimeScheduling::currentThread());
        for (const pid_t thread : backend_->audioThreads()) grant = std::max(grant, RealtimeScheduling::raise(thread));
        RealtimeScheduling::noteOnce(grant, diagnostics_);
    });
}

void AudioIO::stop() {
    // A hung engine already has its stop queued (or abandoned its start, which then stops itself).
    if (queue_.onQueue() || hung_) return;
    auto handoff = std::make_shared<Handoff>(hungEngines_);
    queue_.post([this, handoff] {
        cleanup();
        if (handoff->finish(nullptr)) handoff->letGo();
    });
    if (handoff->wait(stopLimit)) return;
    hung_ = true;
    if (diagnostics_) diagnostics_(stopHungText);
}

std::shared_ptr<AudioIO> AudioIO::make(Log diagnostics, AudioBackendFactory backend, std::shared_ptr<HungEngines> hung,
                                       Clock clock) {
    auto* made = new AudioIO(std::move(diagnostics), std::move(backend), std::move(clock));
    made->hungEngines_ = std::move(hung);
    return std::shared_ptr<AudioIO>(made, [](AudioIO* engine) {
        engine->stop();  // bounded: it may find the device hung only now
        if (!engine->hung()) {
            delete engine;
            return;
        }
        std::thread([engine] {
            pthread_setname_np(pthread_self(), "veltrano.hung");
            delete engine;
        }).detach();
    });
}

void AudioIO::cleanup() {
    ++generation_;
    liveGeneration_ = 0;
    handOn_ = false;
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
        if (running_) playout_.play(frame, source, now());
    });
}

std::optional<int> AudioIO::speakerTarget(const std::string& source) {
    std::optional<int> target;
    queue_.sync([&] {
        if (const auto speaker = playout_.speaker(source)) target = speaker->target;
    });
    return target;
}

PlayoutCounts AudioIO::counts() const {
    const std::uint64_t live = backend_ ? backend_->underruns() : 0;
    return {underruns_.load(std::memory_order_relaxed) + live, mixer_.starved(), playout_.resets(), playout_.dropped()};
}

double AudioIO::now() const { return clock_ ? clock_() : uptime(); }

void AudioIO::changed(std::uint64_t generation) {
    if (generation == 0) return;
    queue_.postAfter(settleDelay, [this, generation] {
        if (generation != generation_ || !running_) return;
        bool unchanged;
        try {
            unchanged = backend_->unchanged();
        } catch (const AudioError& failure) {
            // The server stopped answering while it was asked: the session cannot rely on it.
            if (onFailure_) onFailure_(failure.message());
            return;
        }
        if (unchanged) {
            if (diagnostics_) diagnostics_(stableText);
        } else if (onFailure_) {
            onFailure_(changedText);
        }
    });
}

void AudioIO::deliver() {
    pthread_setname_np(pthread_self(), "veltrano.captur");
    // Its frames go on to the gate and the network: a late one is a gap at every listener.
    RealtimeScheduling::raise(RealtimeScheduling::currentThread());
    Bytes frame(AudioFrame::bytes);
    for (;;) {
        capturedCount_.acquire();
        if (!delivering_) return;
        auto* captured = captured_.front();
        if (!captured) continue;
        for (int i = 0; i < AudioFrame::samples; ++i)
            samples::store(frame.data() + 2 * i, captured->samples[static_cast<std::size_t>(i)]);
        captured_.pop();
        if (onFrame_ && handOn_.load()) onFrame_(frame);
    }
}

}  // namespace veltrano
