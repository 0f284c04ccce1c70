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

}  // namespace veltrano::testing
