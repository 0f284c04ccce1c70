#pragma once

// Test support: a timer of the test's own, started beside a time limit of the system's, to tell
// whether that limit ended an attempt in its time. A busy machine makes both fire late alike, so
// the order of the two says what a fixed bound on the elapsed time cannot: the system's limit, due
// first, came first.

#include <atomic>
#include <chrono>

#include "protocol/Watchdog.h"

namespace veltrano::testing {

class ReferenceTimer {
public:
    // Starts now, on a thread of its own, as the system's own watchdogs do.
    explicit ReferenceTimer(std::chrono::milliseconds length) : watchdog_(length, [this] { fired_ = true; }) {}

    bool fired() const { return fired_; }

private:
    std::atomic<bool> fired_ = false;  // before the watchdog, so that it outlives the watchdog's thread
    Watchdog watchdog_;
};

}  // namespace veltrano::testing
