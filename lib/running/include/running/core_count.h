#pragma once

// The number of cores this process may run on (its CPU affinity, which a container or
// taskset may narrow), at least 1.
int core_count();

// The subjects a run takes at once by default: `cores` (core_count), or fewer when
// `slurm_cpus_per_task` (SLURM_CPUS_PER_TASK, null outside a SLURM job) is a positive whole
// number below it, since a SLURM job may see more cores than it was given. A value that is
// no such number is passed over.
int default_jobs(int cores, const char* slurm_cpus_per_task);
