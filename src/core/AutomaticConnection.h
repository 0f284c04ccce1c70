#pragma once

#include <cstdint>
#include <functional>

#include "core/Scheduler.h"

namespace veltrano {

// The reconnect policy of a client session, a central or the relay link: waits 2, 4, 8, 16 s and
// then 30 s between attempts, never more than one attempt pending. Used on its owner's thread only.
class AutomaticConnection {
public:
    // secondNanoseconds: the length of one second of delay (smaller values shorten every wait).
    AutomaticConnection(std::uint64_t secondNanoseconds, Scheduler& scheduler);
    ~AutomaticConnection();
    AutomaticConnection(const AutomaticConnection&) = delete;
    AutomaticConnection& operator=(const AutomaticConnection&) = delete;

    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool wanted() const { return wanted_; }
    int attempts() const { return attempts_; }

    std::function<void()> connect;
    std::function<void(int seconds)> waiting;

    void begin();
    void succeeded();
    void stop();
    void failed();

private:
    void cancelPending();

    bool enabled_ = false;
    bool wanted_ = false;
    int attempts_ = 0;
    Scheduler::Token task_ = 0;  // 0: no attempt pending
    std::uint64_t second_;
    Scheduler& scheduler_;
};

}  // namespace veltrano
