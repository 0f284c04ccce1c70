#pragma once

namespace veltrano {

// Open files are a budget every connection draws on: its socket and its thread's event-loop wake-up
// descriptor. A thread that cannot get the latter aborts the whole process, so a server admits a
// connection only while some descriptors are left over.

// Descriptors a new connection leaves to the rest of the process (other services, log files, the
// next accept).
constexpr int descriptorReserve = 16;

// True when at least `count` more descriptors can be opened now (probed by opening and closing them).
bool descriptorsToSpare(int count = descriptorReserve);

// Raises the soft open-file limit to the hard limit, as servers do; the limits stay as they are
// when the system refuses.
void raiseDescriptorLimit();

}  // namespace veltrano
