#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "audio/AudioHardware.h"

namespace veltrano {

// What AudioIO needs of an audio server: find a sink or source, open one output and one capture
// stream of 48 kHz 16-bit interleaved samples, say when something about them changed, and close.
// The render and capture callbacks run on the backend's own thread and must not allocate, block
// or log. The application uses the PulseAudio backend; tests can put an in-process fake here.
class AudioBackend {
public:
    using Render = std::function<void(std::int16_t* out, std::size_t frames)>;
    using Capture = std::function<void(const std::int16_t* in, std::size_t frames)>;
    using Change = std::function<void()>;

    virtual ~AudioBackend() = default;

    // The named sink or source, or the server's default for an empty name; nothing when absent.
    virtual std::optional<AudioEndpoint> sink(const std::string& name) = 0;
    virtual std::optional<AudioEndpoint> source(const std::string& name) = 0;

    // The output stream on `sink`: with `ownLayout`, the sink's channel count and layout, never
    // remapped by channel names; otherwise one channel that the server spreads as it likes. Returns
    // whether the opened stream kept the sink's layout and channel count. Throws AudioError.
    virtual bool openOutput(const AudioEndpoint& sink, bool ownLayout, Render render) = 0;
    // The capture stream on `source`, all its channels. Throws AudioError.
    virtual void openInput(const AudioEndpoint& source, Capture capture) = 0;

    // `onChange` is called (on the backend's thread) when an opened stream or its device changes,
    // moves, fails or goes away. Set after the streams are open.
    virtual void watch(Change onChange) = 0;
    // Whether every opened stream still runs, on the device and in the format it opened with.
    virtual bool unchanged() = 0;
    // Closes the streams; no callback runs once it returns.
    virtual void close() = 0;

    // Times the output stream ran empty.
    virtual std::uint64_t underruns() const = 0;

    // The kernel ids of the backend's own threads that render or capture (known once a stream has
    // been opened), for real-time scheduling; none for a backend without threads of its own.
    virtual std::vector<pid_t> audioThreads() const { return {}; }
};

// Makes a connected backend; throws AudioError when the server cannot be reached.
using AudioBackendFactory = std::function<std::unique_ptr<AudioBackend>()>;

// The PulseAudio backend (also PipeWire's PulseAudio service).
std::unique_ptr<AudioBackend> pulseBackend();

}  // namespace veltrano
