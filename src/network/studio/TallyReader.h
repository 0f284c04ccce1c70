#pragma once

#include <QThread>

#include <chrono>
#include <functional>
#include <string>

#include "protocol/Tally.h"
#include "studio/TallyParsing.h"

namespace veltrano {

namespace detail {
class TallyEngine;
}

// Where the reader takes its time from. Silence (nothing received for more than 6 s) is measured on
// a monotonic clock, so a wall-clock jump never fakes or hides a silent mixer. Tests move `now` by
// hand and shorten the two intervals.
struct TallyClock {
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::chrono::milliseconds watchdogInterval{2000};  // ATEM and vMix: poll and silence check
    std::chrono::milliseconds retryDelay{3000};        // from a lost connection to the next attempt
};

// Reads the tally of one video mixer and reports every change of its map and every status text.
//
// ATEM over UDP (hello, acknowledgements, the mixer's session) and vMix over TCP (subscription and a
// poll at each watchdog tick) are retried without end, 3 s after a failure, a lost connection or
// 6 s of silence; each retry empties the map. For TSL 3.1 this side listens on all interfaces and
// up to 8 mixers connect; their frames merge into one map; a listener that cannot open is not
// retried. Anyone on the network can reach that port, so what a stranger holds is bounded: a
// connection that sends no valid frame within 10 s is closed, and when the 8 places are taken a
// newcomer takes the place of the oldest connection without a frame, else of the mixer silent the
// longest. A change of settings means a new reader.
//
// Maps are reported at most every 50 ms, the newest winning (the last one always arrives), and the
// reader handles a bounded amount of input per turn of its thread, so a flooding mixer neither
// drowns the receivers nor keeps stop() waiting.
//
// Threads: everything of the reader (sockets, timers, the parsing) runs on its own thread
// "veltrano.tally", and both callbacks are called there, one at a time, never after stop() has
// returned. A receiver that keeps state on another thread moves the values there itself; because a
// callback has returned before stop() returns, whatever it queued precedes anything the stopper
// queues afterwards. Callbacks must not throw, must not call stop() or destroy the reader, and must
// not wait for the thread that stops it (stop() waits for them).
//
// Needs a QCoreApplication.
class TallyReader {
public:
    using OnChange = std::function<void(const TallyMap& states)>;
    using OnStatus = std::function<void(const std::string& text)>;

    // Stores the arguments and starts the reader's thread; opens nothing and reports nothing.
    TallyReader(TallySettings settings, OnChange onChange, OnStatus onStatus, TallyClock clock = {});
    // Stops (if not yet stopped) and ends the thread. Not on the reader's thread.
    ~TallyReader();
    TallyReader(const TallyReader&) = delete;
    TallyReader& operator=(const TallyReader&) = delete;

    // Opens the connection or the listener on the reader's thread; returns at once. Does nothing
    // after stop().
    void start();

    // Closes everything and returns once the reader's thread has done so; reports nothing, not even
    // the dropped map. Final: nothing reopens. Safe to call twice.
    void stop();

    const TallySettings& settings() const { return settings_; }

private:
    const TallySettings settings_;
    QThread thread_;
    detail::TallyEngine* engine_ = nullptr;
};

}  // namespace veltrano
