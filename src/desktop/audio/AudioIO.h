#pragma once

#include <pulse/pulseaudio.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>

#include "core/AudioFrame.h"
#include "audio/AudioHardware.h"
#include "audio/FrameAssembler.h"
#include "audio/FrameRing.h"
#include "audio/Mixer.h"
#include "audio/Playout.h"
#include "audio/SerialQueue.h"

namespace veltrano {

class PulseServer;

// The one binding to the audio server: captures one channel of an input device in 20 ms frames
// (48 kHz mono 16-bit) and plays received frames, one player per speaker with its own playout
// delay, mixed into one output stream. Watches the server for device or format changes and
// reports them; it never restarts itself.
//
// Threads: "veltrano.playback" (a SerialQueue) owns all playout state and runs start, stop, play's
// work, the 20 ms tick and the change check; "veltrano.pulse" runs the server's stream callbacks
// (render and capture, lock-free); "veltrano.captur" (Linux keeps 15 characters of a thread name) hands assembled frames to `onFrame`.
class AudioIO {
public:
    using OnFrame = std::function<void(const Bytes& frame)>;
    using OnFailure = std::function<void(const std::string& message)>;
    using Log = std::function<void(const std::string& line)>;

    static constexpr auto tickPeriod = std::chrono::milliseconds(20);
    static constexpr auto settleDelay = std::chrono::milliseconds(250);  // before a change is judged
    static constexpr double outputLatency = 0.020;  // seconds the server may buffer ahead of the render
    static constexpr double captureFragment = 0.010;  // seconds per capture delivery (clamped by the server)

    // `diagnostics` receives the line recorded when a change notification proved harmless.
    explicit AudioIO(Log diagnostics = {});
    // Stops first when still running.
    ~AudioIO();
    AudioIO(const AudioIO&) = delete;
    AudioIO& operator=(const AudioIO&) = delete;

    // `device` serves both sides unless `inputDevice` / `outputDevice` name one of their own; no
    // device at all means the server's default. `inputChannel` < 1: no capture. `outputChannel`:
    // absent leaves the mono mix to the server's default layout, 0 mutes, k writes channel k of the
    // output device only. Blocks until started; throws AudioError and leaves nothing running.
    void start(const std::optional<AudioHardwareDevice>& device, const std::optional<AudioHardwareDevice>& inputDevice,
               const std::optional<AudioHardwareDevice>& outputDevice, int inputChannel,
               std::optional<int> outputChannel, OnFrame onFrame, OnFailure onFailure);
    // Stops everything; returns when done. Not on the playback queue.
    void stop();
    // One received frame of a source; returns at once. Frames other than 1920 bytes are ignored.
    void play(const Bytes& frame, const std::string& source);

    // The playout target (frames) of a source's speaker right now; nothing without one. Waits for
    // the playback queue: for diagnostics and benchmarks, not for the audio path.
    std::optional<int> speakerTarget(const std::string& source);

    // Measurement of when loud samples reach the server: see Mixer::setProbe.
    void setRenderProbe(std::int16_t level) { mixer_.setProbe(level); }
    std::optional<double> renderProbed() { return mixer_.probed(); }

    // Times the server found the output stream empty (each one an audible gap).
    std::uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }
    // Captured frames lost because `onFrame` fell behind by more than the capture ring.
    std::uint64_t captureDrops() const { return captureDrops_.load(std::memory_order_relaxed); }

private:
    struct Side {
        std::uint32_t device = PA_INVALID_INDEX;
        int channels = 0;
        std::uint32_t rate = 0;
    };
    struct Snapshot {
        std::uint64_t generation = 0;
        Side output;
        std::optional<Side> input;
    };
    struct CapturedFrame {
        std::array<std::int16_t, AudioFrame::samples> samples{};
    };

    void startOnQueue(const std::optional<AudioHardwareDevice>& inputDevice,
                      const std::optional<AudioHardwareDevice>& outputDevice, int inputChannel,
                      std::optional<int> outputChannel);
    void cleanup();
    void changed(std::uint64_t generation);
    void check(const Snapshot& snapshot);
    void deliver();

    static void writeReady(pa_stream* stream, std::size_t bytes, void* self);
    static void readReady(pa_stream* stream, std::size_t bytes, void* self);
    static void underflow(pa_stream* stream, void* self);
    static void streamState(pa_stream* stream, void* self);

    Log diagnostics_;
    OnFrame onFrame_;
    OnFailure onFailure_;

    // Playback queue state.
    std::unique_ptr<PulseServer> server_;
    pa_stream* output_ = nullptr;
    pa_stream* input_ = nullptr;
    bool running_ = false;
    std::uint64_t generation_ = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> liveGeneration_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    Snapshot snapshot_;
    Mixer mixer_;
    Playout playout_;

    // Capture: written by the server's thread only (configured before the stream starts).
    int inputChannels_ = 1;
    FrameAssembler assembler_;
    FrameRing<CapturedFrame, 32> captured_;
    std::counting_semaphore<1024> capturedCount_{0};
    std::atomic<bool> delivering_{false};
    std::thread delivery_;

    std::atomic<std::uint64_t> underruns_{0};
    std::atomic<std::uint64_t> captureDrops_{0};

    SerialQueue queue_{"veltrano.playback"};  // last: it goes first, before what its work touches
};

}  // namespace veltrano
