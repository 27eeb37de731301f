#pragma once

// The number of cores this process may run on (its CPU affinity, which a container or
// taskset may narrow), at least 1.
int core_count();
