#pragma once

// Whether audio that went through a codec and the network still is the signal that was sent:
// codecs change the bytes and delay the signal, so compare shapes, not packets.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/AudioFrame.h"

namespace veltrano::testing {

inline std::vector<double> samplesOfFrames(const std::vector<Bytes>& frames) {
    std::vector<double> all;
    for (const auto& frame : frames)
        for (auto sample : AudioFrame::samplesOf(frame)) all.push_back(sample);
    return all;
}

// The best normalised correlation over lags below one frame (the codec's delay is shorter).
inline double bestCorrelation(const std::vector<Bytes>& sent, const std::vector<Bytes>& heard) {
    const auto x = samplesOfFrames(sent);
    const auto y = samplesOfFrames(heard);
    double best = 0;
    for (std::size_t lag = 0; lag < AudioFrame::samples; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (std::size_t i = 0; i + lag < y.size() && i < x.size(); ++i) {
            xy += x[i] * y[i + lag];
            xx += x[i] * x[i];
            yy += y[i + lag] * y[i + lag];
        }
        if (xx > 0 && yy > 0) best = std::max(best, xy / std::sqrt(xx * yy));
    }
    return best;
}

// Where a stretch heard at the far end of a whole audio path (devices, playout, network) sits in
// the signal that was sent, when the path's delay is known only roughly.
struct SignalMatch {
    std::size_t start = 0;   // index in the reference where the heard stretch begins
    double correlation = 0;  // normalised, at that place
    double gain = 0;         // how loud the reference is in what was heard there (1: as sent)
};

namespace detail {

inline SignalMatch matchAt(const std::vector<double>& reference, const std::vector<double>& heard, std::size_t start) {
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t i = 0; i < heard.size(); ++i) {
        const double x = reference[start + i];
        xy += x * heard[i];
        xx += x * x;
        yy += heard[i] * heard[i];
    }
    SignalMatch match;
    match.start = start;
    if (xx > 0) match.gain = xy / xx;
    if (xx > 0 && yy > 0) match.correlation = xy / std::sqrt(xx * yy);
    return match;
}

// Averages of four samples: a quarter of the work for the wide search, enough for voice-band signals.
inline std::vector<double> quartered(const std::vector<double>& samples) {
    std::vector<double> out(samples.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = (samples[4 * i] + samples[4 * i + 1] + samples[4 * i + 2] + samples[4 * i + 3]) / 4;
    return out;
}

}  // namespace detail

// The best place for `heard` among starts first ... last of `reference` (clamped to the reference).
// A coarse search at a quarter of the rate, then every start near the best one.
inline SignalMatch bestMatch(const std::vector<double>& reference, const std::vector<double>& heard, std::size_t first,
                             std::size_t last) {
    if (heard.size() < 8 || reference.size() < heard.size()) return {};
    last = std::min(last, reference.size() - heard.size());
    if (first > last) return {};
    const auto coarseHeard = detail::quartered(heard);
    const auto coarseReference = detail::quartered(reference);
    std::size_t bestStart = first;
    double bestCorrelation = -2;
    for (std::size_t start = first / 4; start <= last / 4 && start + coarseHeard.size() <= coarseReference.size(); ++start) {
        const auto candidate = detail::matchAt(coarseReference, coarseHeard, start);
        if (candidate.correlation > bestCorrelation) {
            bestCorrelation = candidate.correlation;
            bestStart = start * 4;
        }
    }
    SignalMatch best;
    best.correlation = -2;
    const std::size_t from = bestStart > first + 8 ? bestStart - 8 : first;
    for (std::size_t start = from; start <= std::min(last, bestStart + 8); ++start) {
        const auto candidate = detail::matchAt(reference, heard, start);
        if (candidate.correlation > best.correlation) best = candidate;
    }
    return best;
}

}  // namespace veltrano::testing
