#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/Playout.h"

namespace veltrano {

// What an engine's playback went through, counted since its start.
struct PlayoutCounts {
    std::uint64_t underruns = 0;  // the server found the output stream empty
    std::uint64_t starved = 0;    // render calls in which a playing speaker had nothing
    std::uint64_t resets = 0;     // speakers' backlogs dropped at their limit
    std::uint64_t dropped = 0;    // received frames that never played

    bool operator==(const PlayoutCounts&) const = default;
};

// The diagnostic log's view of playback while the engine runs: a silent listener whose status says
// all is well leaves its evidence here. Once a period, and only when a count moved since the last
// line, one line with the counts, the pace at which the device took samples and each speaker's
// backlog against its target. Lives on the playback thread; times are seconds of the engine's clock.
class PlayoutReport {
public:
    static constexpr double period = 30;  // seconds between two looks, so at most one line per period
    static constexpr double blockSamples = 960;  // one 20 ms block at 48 kHz

    // A new run at `now`: `rendered` sample frames and `counts` so far are where it starts from.
    void begin(double now, std::uint64_t rendered, const PlayoutCounts& counts);
    // Whether a period has passed since the run began or was last looked at.
    bool due(double now) const { return now - lookedAt_ >= period; }
    // Looks at the period that ends now: the line when a count moved since the last line. `heard`
    // holds the speakers heard in the period (Playout::queues since `lookedAt()`).
    std::optional<std::string> look(double now, std::uint64_t rendered, const PlayoutCounts& counts,
                                    const std::vector<Playout::Queue>& heard);
    double lookedAt() const { return lookedAt_; }

    // "Reprodução a 49,5 blocos/s: saída vazia 0, mixer sem quadro 3, filas reiniciadas 0,
    // quadros descartados 31; fila/alvo ana 3/2."
    static std::string line(double blocksPerSecond, const PlayoutCounts& counts, const std::vector<Playout::Queue>& heard);

private:
    double lookedAt_ = 0;
    std::uint64_t rendered_ = 0;  // at lookedAt_
    PlayoutCounts start_;         // at the run's beginning
    PlayoutCounts reported_;      // at the last line, or the beginning
};

}  // namespace veltrano
