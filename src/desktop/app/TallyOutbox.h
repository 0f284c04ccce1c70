#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "app/SerialWorker.h"
#include "central/Central.h"
#include "studio/TallyParsing.h"

namespace veltrano {

// The road of tally maps from the reader to the central: one queue, handed over by a thread of its
// own ("veltrano.tallyd"), so a map never overtakes an earlier one and the main thread never waits
// for the central. A central only needs its newest map: a map that finds an older one for the same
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

private:
    void handOver();

    // Guards `waiting_`; never held while a central takes a map.
    std::mutex lock_;
    std::deque<std::pair<std::shared_ptr<Central>, TallyMap>> waiting_;
    // Last: joined before the queue its jobs read goes.
    SerialWorker worker_{"veltrano.tallyd"};
};

}  // namespace veltrano
