#pragma once

#include <functional>

namespace veltrano {

// Runs `handler` once on the application's event loop when the process gets SIGTERM, SIGINT or
// SIGHUP (a logout or shutdown, Ctrl+C, a closed terminal), so the program stops cleanly: a signal
// handler itself may do almost nothing, so it only wakes the event loop through a socket pair. A
// signal the process was started with ignored stays ignored. Call once, after the
// QCoreApplication exists. Returns false when the socket pair cannot be made (nothing is
// installed then).
bool onTerminationSignal(std::function<void()> handler);

}  // namespace veltrano
