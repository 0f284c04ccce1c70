#pragma once

// Test support: what a 16-channel sink plays, as its monitor hears it, channel by channel.

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "Patience.h"

namespace veltrano::testing {

struct MonitorEnergy {
    std::array<double, 16> energy{};  // sum of squared samples per channel, over everything read
    bool read = false;                // the monitor could be opened and read
    std::string error;                // the audio server's words when it could not
};

// Reads the monitor of `sink` half a second at a time until channel `heard` (from 1) carries more
// than `energy`, or the suite's patience has passed. The sound reaches the sink only once the
// stream that plays it is under way, which on a busy machine takes as long as it takes: a single
// stretch read after a fixed pause can come too soon. Every channel adds up all that was read.
inline MonitorEnergy monitorUntilHeard(const std::string& sink, int heard, double energy) {
    MonitorEnergy result;
    pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, 48000, 16};
    // The sink's own layout (the JACK sink extends the ALSA one), so nothing is remixed on the way.
    pa_channel_map layout;
    pa_channel_map_init_extend(&layout, 16, PA_CHANNEL_MAP_ALSA);
    int error = 0;
    pa_simple* monitor = pa_simple_new(nullptr, "Veltrano test", PA_STREAM_RECORD, (sink + ".monitor").c_str(), "monitor",
                                       &sampleFormat, &layout, nullptr, &error);
    if (!monitor) {
        result.error = pa_strerror(error);
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::vector<std::int16_t> block(48000 / 2 * 16);
    result.read = true;
    do {
        if (pa_simple_read(monitor, block.data(), block.size() * 2, &error) != 0) {
            result.read = false;
            result.error = pa_strerror(error);
            break;
        }
        for (std::size_t i = 0; i < block.size(); ++i) result.energy[i % 16] += static_cast<double>(block[i]) * block[i];
    } while (result.energy[static_cast<std::size_t>(heard - 1)] <= energy && std::chrono::steady_clock::now() < deadline);
    pa_simple_free(monitor);
    return result;
}

}  // namespace veltrano::testing
