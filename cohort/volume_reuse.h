#pragma once

// Lets the memory of a freed volume serve the next subject's volume on the same thread
// instead of going back to the kernel, which hands out fresh pages zeroed one fault at a time:
// with a volume per subject, that cost one page fault per 4 KiB of every volume. Applies to
// volumes up to 32 MiB, the largest that glibc lets its arenas serve; larger ones are mapped
// anew as before. Call before any thread starts.
void keep_freed_volumes_for_reuse();
