#include "buffer_reuse.h"

#include <malloc.h>

void keep_freed_buffers_for_reuse() {
    constexpr int largest_arena_block = 32 << 20;
    // Either call may be refused by another allocator; the run is then only slower.
    mallopt(M_MMAP_THRESHOLD, largest_arena_block);
    mallopt(M_TRIM_THRESHOLD, 2 * largest_arena_block);
}
