#pragma once

// Has the C library keep the memory the process frees for its next allocations rather than give
// it back to the kernel. A cohort run frees and allocates the same large buffers for every
// subject (the inflater's, the pieces of voxels, the values read); given back, each would be
// faulted in again, page by page, for the next subject, and every return of memory costs all
// threads a flush of their address translations. What each thread reached of those buffers
// stays held until the run ends. Call it before any thread starts.
void keep_freed_memory_for_reuse();
