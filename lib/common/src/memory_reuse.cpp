#include "common/memory_reuse.h"

// Any C library header tells whether it is glibc.
#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

void keep_freed_memory_for_reuse() {
#ifdef __GLIBC__
    // Blocks up to this size come from the heap, not from a mapping of their own that freeing
    // unmaps: every buffer a subject of a 1 mm grid needs while it is read. Larger ones are
    // still given back, so that a thread does not hold on to a rare large block for the rest of
    // the run.
    constexpr int largest_from_heap = 4 << 20;
    // Free memory at the top of a heap is given back only beyond this much.
    constexpr int kept_at_top = 1 << 30;
    mallopt(M_MMAP_THRESHOLD, largest_from_heap);
    mallopt(M_TRIM_THRESHOLD, kept_at_top);
#endif
}
