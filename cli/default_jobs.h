// How many pictures a batch works on at once when --jobs is not given.
#pragma once

#include <algorithm>
#include <cstdint>

#include "qx/core.h"

namespace qx::cli {

inline constexpr int64_t kMostJobs = 256;

// One job per core this process may run on (its affinity, as taskset or a
// container's cpuset leaves it), as the library counts them for its thread
// setting 0, not every core of the machine; at least 1. The setting is put
// back: nothing runs in the library while the arguments are read.
inline int64_t default_jobs() {
    const int32_t setting = KrnGetThreadCount();
    KrnSetThreadCount(0);
    const int32_t cores = KrnCallThreads();
    KrnSetThreadCount(setting);
    return std::clamp<int64_t>(cores, 1, kMostJobs);
}

}  // namespace qx::cli
