#pragma once

// "--load": a busy loop on every core this process may run on, at ordinary priority, for the whole
// run, as a build on the same machine would be. It shows what the audio threads' scheduling buys.

#include <sched.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace veltrano::bench {

class BusyLoad {
public:
    BusyLoad(int argc, char** argv) {
        bool wanted = false;
        for (int i = 1; i < argc; ++i) wanted = wanted || std::strcmp(argv[i], "--load") == 0;
        if (!wanted) return;
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        const int cores = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                               : static_cast<int>(std::thread::hardware_concurrency());
        for (int i = 0; i < cores; ++i)
            threads_.emplace_back([this] {
                volatile unsigned long spin = 0;
                while (!stop_.load(std::memory_order_relaxed)) spin = spin + 1;
            });
        std::printf("load: a busy loop on each of %d cores for the whole run\n", cores);
    }
    ~BusyLoad() {
        stop_ = true;
        for (auto& thread : threads_) thread.join();
    }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace veltrano::bench
