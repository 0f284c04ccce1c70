#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace veltrano {

// Real-time scheduling for the threads that carry live audio (render, capture, playout), so that a
// busy machine costs them no gaps: asked of the kernel directly when the process may (a superuser,
// or an RLIMIT_RTPRIO of its own), else of rtkit on the system bus as PulseAudio and PipeWire
// clients do, else high priority from rtkit; failing all of these the thread stays as it was.
class RealtimeScheduling {
public:
    // From best to worst.
    enum class Grant { realtime, realtimeByRtkit, highPriorityByRtkit, none };

    // SCHED_FIFO priority asked for: under the audio server's own threads (PulseAudio 5 and up
    // through rtkit, PipeWire 88), above everything at ordinary priority.
    static constexpr int priority = 4;
    static constexpr int highPriorityNice = -11;  // what rtkit grants without real time

    // The ways of asking, replaceable for tests. Each returns whether it was granted.
    struct Means {
        std::function<bool(pid_t thread, int priority)> direct;
        std::function<bool(pid_t thread, int priority)> rtkitRealtime;
        std::function<bool(pid_t thread, int nice)> rtkitHighPriority;
    };
    static Means systemMeans();

    // Raises one thread (a kernel thread id) by the first means that grants it. Never throws.
    static Grant raise(pid_t thread, const Means& means = systemMeans());
    // Ends the asks of rtkit for the rest of the process, before the application object (and with
    // it Qt's bus connection) goes: later asks are refused, and those under way are waited for, at
    // most as long as one ask may take. False when one was still under way at that limit.
    static bool endBusRequests();
    // The calling thread's kernel id.
    static pid_t currentThread();

    // The line for the diagnostic log that says what was had.
    static std::string describe(Grant grant);
    // Calls `log` with describe(grant) the first time in the process; later grants stay quiet.
    static void noteOnce(Grant grant, const std::function<void(const std::string&)>& log);
};

}  // namespace veltrano
