#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "app/SerialWorker.h"
#include "central/Central.h"
#include "studio/TallyParsing.h"
#include "studio/TallyReader.h"

namespace veltrano {

// The road of tally maps from the reader to the central: one queue, handed over by a thread of its
// own ("veltrano.tallyd"), so a map never overtakes an earlier one and the main thread never waits
// for the central. Readers are started and stopped on that thread too, so the main thread never
// waits for a reader either. A central only needs its newest map: a map that finds an older one for the same
// central still waiting takes that one's place, so a mixer that changes faster than the central
// takes the maps keeps nothing piling up.
class TallyOutbox {
public:
    TallyOutbox() = default;
    // Drops what has not been handed over yet; a hand-over in progress finishes first.
    ~TallyOutbox() = default;
    TallyOutbox(const TallyOutbox&) = delete;
    TallyOutbox& operator=(const TallyOutbox&) = delete;

    // Any thread; returns at once. A null central is ignored.
    void send(std::shared_ptr<Central> central, TallyMap states);

    // Any thread; returns at once. Stops `reader` and lets it go, then hands `central` an empty map
    // after the reader's last one, so no participant keeps a light the mixer no longer gives.
    void retire(std::shared_ptr<TallyReader> reader, std::shared_ptr<Central> central);
    // Any thread; returns at once. Starts `reader` once every reader retired before has closed
    // everything (a TSL listener frees its port for the next).
    void start(std::shared_ptr<TallyReader> reader);

private:
    void handOver();

    // Guards `waiting_`; never held while a central takes a map.
    std::mutex lock_;
    std::deque<std::pair<std::shared_ptr<Central>, TallyMap>> waiting_;
    // Last: joined before the queue its jobs read goes.
    SerialWorker worker_{"veltrano.tallyd"};
};

}  // namespace veltrano
