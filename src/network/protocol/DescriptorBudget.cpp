/*
 * Measures spare descriptors by really opening them, and lifts the process's soft limit on open
 * files up to its hard limit.
 */
#include "protocol/DescriptorBudget.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace veltrano {

bool descriptorsToSpare(int count) {
    std::vector<int> probes;
    probes.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (probe < 0) break;
        probes.push_back(probe);
    }
    const bool enough = static_cast<int>(probes.size()) == count;
    // The probes stay open until counted, since closing each at once would only show that one is
    // free.
    for (int probe : probes) ::close(probe);
    return enough;
}

void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace veltrano
