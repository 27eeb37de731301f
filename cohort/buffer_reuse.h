#pragma once

// Lets the memory that one subject frees (its read buffers and value arrays, and the atlas's
// volume once indexed) serve the next subject on the same thread instead of going back to the
// kernel, which hands out fresh pages zeroed one fault at a time. Applies to blocks up to
// 32 MiB, the largest that glibc lets its arenas serve; larger ones are mapped anew as before.
// Call before any thread starts.
void keep_freed_buffers_for_reuse();
