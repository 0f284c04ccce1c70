#include "app/TallyOutbox.h"

namespace veltrano {

void TallyOutbox::send(std::shared_ptr<Central> central, TallyMap states) {
    if (!central) return;
    bool idle = false;
    {
        std::lock_guard guard(lock_);
        if (!waiting_.empty() && waiting_.back().first == central) {
            waiting_.back().second = std::move(states);
            return;
        }
        idle = waiting_.empty();
        waiting_.emplace_back(std::move(central), std::move(states));
    }
    // One job empties the whole queue; a map queued while it runs is picked up by that same job
    // or, when the queue had just run dry, by the next one.
    if (idle) worker_.post([this] { handOver(); });
}

void TallyOutbox::retire(std::shared_ptr<TallyReader> reader, std::shared_ptr<Central> central) {
    worker_.post([this, reader = std::move(reader), central = std::move(central)]() mutable {
        // Once stop() has returned the reader's callbacks have too: its last map is queued already,
        // and the empty one follows it.
        reader->stop();
        reader.reset();
        send(std::move(central), {});
    });
}

void TallyOutbox::start(std::shared_ptr<TallyReader> reader) {
    worker_.post([reader = std::move(reader)] { reader->start(); });
}

void TallyOutbox::handOver() {
    for (;;) {
        std::pair<std::shared_ptr<Central>, TallyMap> next;
        {
            std::lock_guard guard(lock_);
            if (waiting_.empty()) return;
            next = std::move(waiting_.front());
            waiting_.pop_front();
        }
        try {
            next.first->updateTally(next.second);
        } catch (...) {
            // A central that cannot take a map has no session to show it to; the next map of a
            // running one brings the lights back in line.
        }
    }
}

}  // namespace veltrano
