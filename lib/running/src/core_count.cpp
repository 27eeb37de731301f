/*
 * Chooses a default number of jobs from the CPUs this process may run on and SLURM's allotment.
 */
#include "running/core_count.h"

#include <sched.h>

#include <thread>

int core_count() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) {
        const int count = CPU_COUNT(&cores);
        if (count > 0) return count;
    }
    // The standard lets this be 0 when the number is unknown.
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? static_cast<int>(hardware) : 1;
}

int default_jobs(int cores, const char* slurm_cpus_per_task) {
    if (slurm_cpus_per_task == nullptr || *slurm_cpus_per_task == '\0') return cores;
    long given = 0;
    for (const char* c = slurm_cpus_per_task; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || given > 1 << 20) return cores;
        given = given * 10 + (*c - '0');
    }
    // With 16 cores, "4" gives 4, while "32" and "0" give 16.
    return given > 0 && given < cores ? static_cast<int>(given) : cores;
}
