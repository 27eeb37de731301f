/*
 * Lends whole-stream buffers from a process-wide pool and grows the memory blocks that hold stream
 * data. A caller gets buffers from hold_whole_buffers, and the handle's deleter puts them back on
 * the idle list for the next caller. A null result means none can be had now, so callers must
 * handle it.
 */
#include "image/whole_buffers.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

struct Pool {
    std::mutex mutex;
    std::vector<std::unique_ptr<WholeBuffers>> idle;
    std::size_t held = 0;
};

std::atomic<std::size_t> open_streams{0};

Pool& pool() {
    // Never destroyed, so buffers handed back while the process exits still find the lock and the
    // list.
    static Pool* const process_pool = new Pool;
    return *process_pool;
}

}  // namespace

void GrowingBlock::Free::operator()(unsigned char* block) const { std::free(block); }

void GrowingBlock::reserve(std::size_t n_bytes, std::size_t keep) {
    if (n_bytes <= capacity_) return;
    // Growing by at least half keeps repeated small requests from copying each time: from 1000
    // bytes, a request for 1001 asks for 1500.
    std::size_t capacity = std::max(n_bytes, capacity_ + capacity_ / 2);
    unsigned char* block = nullptr;
    if (capacity < huge_page_bytes) {
        block = static_cast<unsigned char*>(std::malloc(capacity));
    } else {
        // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up.
        capacity = (capacity + huge_page_bytes - 1) / huge_page_bytes * huge_page_bytes;
        block = static_cast<unsigned char*>(std::aligned_alloc(huge_page_bytes, capacity));
        // Only advice: without huge pages the block is as good, its first use only slower.
        if (block != nullptr) ::madvise(block, capacity, MADV_HUGEPAGE);
    }
    if (block == nullptr) throw std::bad_alloc();
    // Only the first `keep` bytes survive, and `keep` must not exceed the old capacity. The old
    // block is freed after the copy, so a failed allocation leaves it intact.
    if (keep > 0) std::memcpy(block, block_.get(), keep);
    block_.reset(block);
    capacity_ = capacity;
}

OpenStreamCount::OpenStreamCount() { open_streams.fetch_add(1, std::memory_order_relaxed); }

OpenStreamCount::~OpenStreamCount() { open_streams.fetch_sub(1, std::memory_order_relaxed); }

void WholeBuffersReturn::operator()(WholeBuffers* buffers) const {
    Pool& shared = pool();
    const std::lock_guard<std::mutex> lock(shared.mutex);
    --shared.held;
    // At most most_whole_streams exist, so the room was there when it was held.
    shared.idle.emplace_back(buffers);
}

HeldWholeBuffers hold_whole_buffers() {
    Pool& shared = pool();
    const std::lock_guard<std::mutex> lock(shared.mutex);
    if (shared.held == most_whole_streams ||
        open_streams.load(std::memory_order_relaxed) > most_whole_streams) {
        return nullptr;
    }
    std::unique_ptr<WholeBuffers> buffers;
    if (!shared.idle.empty()) {
        buffers = std::move(shared.idle.back());
        shared.idle.pop_back();
    } else {
        // Room is made before anything is lent, so that the deleter's emplace_back need not
        // allocate.
        if (shared.idle.capacity() < most_whole_streams) {
            try {
                shared.idle.reserve(most_whole_streams);
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
        }
        buffers.reset(new (std::nothrow) WholeBuffers);
        if (!buffers) return nullptr;
    }
    ++shared.held;
    return HeldWholeBuffers(buffers.release());
}
