/*
 * Counts the cores in the process's affinity mask, or else the hardware's threads, or else 1.
 */
#include "cohort/core_count.h"

#include <sched.h>

#include <thread>

int core_count() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) {
        const int count = CPU_COUNT(&cores);
        if (count > 0) return count;
    }
    // hardware_concurrency may return 0 when the number is unknown.
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? static_cast<int>(hardware) : 1;
}
