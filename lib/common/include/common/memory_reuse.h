#pragma once

// Has the C library keep the memory the process frees for its next allocations rather than give
// it back to the kernel. A run frees and allocates buffers of the same sizes one after the other
// (skelvane_exe's index vectors of a few hundred KiB; a cohort's inflater buffers, pieces of
// voxels and values read, for every subject); given back, each would be faulted in again, page
// by page, for the next, and every return of memory costs all threads a flush of their address
// translations. What each thread reached of those buffers stays held until the run ends. Call
// it before any thread starts.
void keep_freed_memory_for_reuse();
