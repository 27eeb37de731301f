#pragma once

#include <cstddef>
#include <memory>

// The size of the kernel's huge pages on the machines these programs run on.
constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

// A block of bytes that only grows; blocks of huge_page_bytes and more lie on huge-page
// boundaries and are offered to the kernel as huge pages, so that their first use costs few
// page faults.
class GrowingBlock {
  public:
    unsigned char* data() const { return block_.get(); }
    std::size_t capacity() const { return capacity_; }

    // Makes room for at least `n_bytes`, the first `keep` bytes kept. Throws std::bad_alloc.
    void reserve(std::size_t n_bytes, std::size_t keep);

  private:
    struct Free {
        void operator()(unsigned char* block) const;
    };
    std::unique_ptr<unsigned char, Free> block_;
    std::size_t capacity_ = 0;
};

// What inflating whole gzip members takes: the compressed file and its content, each whole.
struct WholeBuffers {
    GrowingBlock compressed;
    GrowingBlock content;
};

struct WholeBuffersReturn {
    void operator()(WholeBuffers* buffers) const;
};
using HeldWholeBuffers = std::unique_ptr<WholeBuffers, WholeBuffersReturn>;

// Whole members are inflated only while the process reads at most this many gzip streams at
// once, each of them with buffers of its own that go back to the process's pool when it is
// done and serve the next stream, so that a run reading subject after subject faults their
// pages in once, not per subject. Beyond that, streams inflate piece by piece: a whole member
// is written to memory and read back twice (for its CRC-32, for its voxels) while a streamed
// one stays in cache, and with many threads at once the memory's bandwidth, not the
// inflating, bounds them. In alternating runs of the benchmark's cohort of 64 subjects on a
// 15-core machine, 15 threads all inflating whole took 19-21% longer than streaming, while
// at one job inflating whole took 3-19% less time.
constexpr std::size_t most_whole_streams = 4;

// Held by every gzip stream while it is open: how many are is what decides.
class OpenStreamCount {
  public:
    OpenStreamCount();
    ~OpenStreamCount();
    OpenStreamCount(const OpenStreamCount&) = delete;
    OpenStreamCount& operator=(const OpenStreamCount&) = delete;
};

// Buffers for one more stream inflating whole, kept from an earlier one where there is one;
// nothing when more than most_whole_streams streams are open. Never throws.
HeldWholeBuffers hold_whole_buffers();
