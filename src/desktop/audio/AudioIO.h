#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>

#include "audio/AudioBackend.h"
#include "audio/AudioHardware.h"
#include "audio/FrameAssembler.h"
#include "audio/FrameRing.h"
#include "audio/Mixer.h"
#include "audio/Playout.h"
#include "audio/PlayoutReport.h"
#include "audio/SerialQueue.h"
#include "core/AudioFrame.h"

namespace veltrano {

// The engines of one owner whose device did not answer in time and has not let go yet. Shared by
// the owner, who asks before it starts another engine, and the engines it made; `letGo` runs (on
// the engine's playback thread) whenever the last of them lets go.
class HungEngines {
public:
    explicit HungEngines(std::function<void()> letGo = {}) : letGo_(std::move(letGo)) {}
    bool any() const;
    void hold();
    void release();

private:
    mutable std::mutex lock_;  // guards count_
    int count_ = 0;
    const std::function<void()> letGo_;
};

// The one binding to the audio server: captures one channel of an input device in 20 ms frames
// (48 kHz mono 16-bit) and plays received frames, one player per speaker with its own playout
// delay, mixed into one output stream. Watches the server for device or format changes and
// reports them; it never restarts itself.
//
// Threads: "veltrano.playback" (a SerialQueue) owns all playout state and runs start, stop, play's
// work, the 20 ms tick and the change check; the backend's thread ("veltrano.pulse") runs render
// and capture, lock-free; "veltrano.captur" (Linux keeps 15 characters of a thread name) hands
// assembled frames to `onFrame`.
class AudioIO {
public:
    using OnFrame = std::function<void(const Bytes& frame)>;
    using OnFailure = std::function<void(const std::string& message)>;
    using Log = std::function<void(const std::string& line)>;
    // Seconds of steady_clock: the arrival times of the playout and the periods of its report.
    using Clock = std::function<double()>;

    static constexpr auto tickPeriod = std::chrono::milliseconds(20);
    static constexpr auto settleDelay = std::chrono::milliseconds(250);  // before a change is judged
    static constexpr double outputLatency = 0.020;    // seconds the server may buffer ahead of the render
    static constexpr double captureFragment = 0.010;  // seconds per capture delivery (clamped by the server)
    // How long a start or a stop may take before the device counts as hung. A healthy server
    // answers in well under a second; a hung one would otherwise hold every later session.
    static constexpr auto startLimit = std::chrono::seconds(5);
    static constexpr auto stopLimit = std::chrono::seconds(3);
    // What a start of a hung engine, or of its owner while one of its engines is hung, says.
    static constexpr const char* hungText =
        "O dispositivo de áudio não respondeu. Confira a interface e conecte novamente.";

    // `diagnostics` receives the line recorded when a change notification proved harmless, and while
    // the engine runs the playout's report (PlayoutReport) when a count moved. Without a `clock`,
    // steady_clock's.
    explicit AudioIO(Log diagnostics = {}, AudioBackendFactory backend = &pulseBackend, Clock clock = {});
    // Stops first when still running. Waits for the playback queue, so for a hung device: an engine
    // made by make() is released without that wait.
    ~AudioIO();
    AudioIO(const AudioIO&) = delete;
    AudioIO& operator=(const AudioIO&) = delete;

    // `device` serves both sides unless `inputDevice` / `outputDevice` name one of their own; no
    // device at all means the server's default. `inputChannel` < 1: no capture. `outputChannel`:
    // absent leaves the mono mix to the server's default layout, 0 mutes, k writes channel k of the
    // output device only. Blocks until started; throws AudioError and leaves nothing running. A
    // running engine is stopped first. A start that has not finished within startLimit throws
    // AudioError (hungText) and leaves the engine hung; whenever its work runs or finishes later,
    // it leaves the engine stopped, hands no frame to `onFrame`, and ends its count in HungEngines.
    void start(const std::optional<AudioHardwareDevice>& device, const std::optional<AudioHardwareDevice>& inputDevice,
               const std::optional<AudioHardwareDevice>& outputDevice, int inputChannel,
               std::optional<int> outputChannel, OnFrame onFrame, OnFailure onFailure);
    // Stops everything; returns when done, or after stopLimit when the device hangs (the engine
    // is then hung, and its stop goes on by itself). Not on the playback queue.
    void stop();
    // The device did not answer a start or a stop in time: this engine serves no further start.
    bool hung() const { return hung_.load(); }
    // How long a start may take from now on (startLimit unless set): a test stretches it to tell a
    // failure the start brings back from the limit running out. Not while a start runs.
    void setStartLimit(std::chrono::steady_clock::duration limit) { startLimit_ = limit; }
    // An engine whose last owner never waits for a hung device: a hung engine is destroyed on a
    // thread of its own, which ends when the device lets go (or with the process). While its device
    // has not let go after a start or stop that timed out, the engine counts in `hung`.
    static std::shared_ptr<AudioIO> make(Log diagnostics = {}, AudioBackendFactory backend = &pulseBackend,
                                         std::shared_ptr<HungEngines> hung = {}, Clock clock = {});
    // One received frame of a source; returns at once. Frames other than 1920 bytes are ignored.
    void play(const Bytes& frame, const std::string& source);

    // The playout target (frames) of a source's speaker right now; nothing without one. Waits for
    // the playback queue: for diagnostics and benchmarks, not for the audio path.
    std::optional<int> speakerTarget(const std::string& source);
    // Measurement of when loud samples reach the server: see Mixer::setProbe.
    void setRenderProbe(std::int16_t level) { mixer_.setProbe(level); }
    std::optional<double> renderProbed() { return mixer_.probed(); }
    // Times the server found the output stream empty (each one an audible gap), up to the last stop.
    std::uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }
    // Captured frames lost because `onFrame` fell behind by more than the capture ring.
    std::uint64_t captureDrops() const { return captureDrops_.load(std::memory_order_relaxed); }

private:
    struct CapturedFrame {
        FrameAssembler::Frame samples{};
    };

    void startOnQueue(const std::optional<AudioHardwareDevice>& inputDevice,
                      const std::optional<AudioHardwareDevice>& outputDevice, int inputChannel,
                      std::optional<int> outputChannel);
    void cleanup();
    void changed(std::uint64_t generation);
    void deliver();
    PlayoutCounts counts() const;
    double now() const;

    Log diagnostics_;
    AudioBackendFactory makeBackend_;
    Clock clock_;
    OnFrame onFrame_;
    OnFailure onFailure_;

    // Playback queue state.
    std::unique_ptr<AudioBackend> backend_;
    bool running_ = false;
    std::uint64_t generation_ = 0;
    std::atomic<std::uint64_t> liveGeneration_{0};  // the running start's generation, 0 when stopped
    Mixer mixer_;
    Playout playout_;
    PlayoutReport report_;

    // Capture: touched by the backend's thread only once the stream runs.
    FrameAssembler assembler_;
    FrameRing<CapturedFrame, 32> captured_;
    std::counting_semaphore<1024> capturedCount_{0};
    std::atomic<bool> delivering_{false};
    std::thread delivery_;

    std::atomic<std::uint64_t> underruns_{0};
    std::atomic<std::uint64_t> captureDrops_{0};
    std::atomic<bool> hung_{false};
    std::chrono::steady_clock::duration startLimit_ = startLimit;  // the starting caller's thread
    std::shared_ptr<HungEngines> hungEngines_;
    // Captured frames go on to `onFrame` only once the start's caller has taken the engine: a start
    // its caller gave up on never delivers.
    std::atomic<bool> handOn_{false};

    SerialQueue queue_{"veltrano.playback"};  // last: it goes first, before what its work touches
};

}  // namespace veltrano
