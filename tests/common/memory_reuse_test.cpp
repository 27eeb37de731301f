#include "common/memory_reuse.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <memory>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool own_allocator = true;
#elif defined(__has_feature)
constexpr bool own_allocator = __has_feature(address_sanitizer);
#else
constexpr bool own_allocator = false;
#endif

// By default the C library maps a block of 2 MiB on its own and unmaps it when freed; once
// freed memory is kept, it comes from the heap, where the next one finds it again.
TEST(MemoryReuse, ALargeBlockComesFromTheHeapOnceFreedMemoryIsKept) {
    if (own_allocator) GTEST_SKIP() << "the address sanitizer replaces the C library's allocator";
    keep_freed_memory_for_reuse();
    const std::size_t mapped_before = mallinfo2().hblks;
    const std::unique_ptr<char[]> block(new char[std::size_t{2} << 20]);
    block[0] = 1;
    EXPECT_EQ(mallinfo2().hblks, mapped_before);
}

}  // namespace
