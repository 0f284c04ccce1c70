/*
 * Turns running playback counters into an occasional log line. A run starts with begin, which
 * fixes the baselines; look then measures the pace since the previous look and stays silent while
 * no count has moved since the last line. The counts printed are totals since begin, while the
 * pace covers just the latest interval.
 */
#include "audio/PlayoutReport.h"

#include <cmath>

namespace veltrano {

namespace {

PlayoutCounts since(const PlayoutCounts& now, const PlayoutCounts& start) {
    return {now.underruns - start.underruns, now.starved - start.starved, now.resets - start.resets,
            now.dropped - start.dropped};
}

// One decimal, with the decimal comma of the log's language.
std::string tenths(double value) {
    // Rounding to whole tenths first lets a carry reach the integer part: 49.96 becomes 500 and
    // prints as "50,0".
    const long long rounded = std::llround(value * 10);
    return std::to_string(rounded / 10) + "," + std::to_string(std::llabs(rounded % 10));
}

}  // namespace

void PlayoutReport::begin(double now, std::uint64_t rendered, const PlayoutCounts& counts) {
    lookedAt_ = now;
    rendered_ = rendered;
    start_ = counts;
    reported_ = counts;
}

std::optional<std::string> PlayoutReport::look(double now, std::uint64_t rendered, const PlayoutCounts& counts,
                                               const std::vector<Playout::Queue>& heard) {
    const double elapsed = now - lookedAt_;
    // For example, 1425600 samples in 30 s are 1485 blocks, a pace of 49.5. No elapsed time gives
    // 0 instead of a division by zero.
    const double pace = elapsed > 0 ? static_cast<double>(rendered - rendered_) / blockSamples / elapsed : 0;
    // The pace baseline moves even when nothing is logged.
    lookedAt_ = now;
    rendered_ = rendered;
    if (counts == reported_) return std::nullopt;
    reported_ = counts;
    return line(pace, since(counts, start_), heard);
}

std::string PlayoutReport::line(double blocksPerSecond, const PlayoutCounts& counts,
                                const std::vector<Playout::Queue>& heard) {
    std::string text = "Reprodução a " + tenths(blocksPerSecond) + " blocos/s: saída vazia " +
                       std::to_string(counts.underruns) + ", mixer sem quadro " + std::to_string(counts.starved) +
                       ", filas reiniciadas " + std::to_string(counts.resets) + ", quadros descartados " +
                       std::to_string(counts.dropped);
    const char* separator = "; fila/alvo ";
    for (const auto& queue : heard) {
        text += separator + queue.source + " " + std::to_string(queue.backlog) + "/" + std::to_string(queue.target);
        separator = ", ";
    }
    return text + ".";
}

}  // namespace veltrano
