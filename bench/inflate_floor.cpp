// The least that reading gzip images can cost: inflating each file with its CRC-32 checked,
// nothing else, by ISA-L's streaming inflater into one reused 256 KiB buffer (or by zlib's
// gzread with --zlib), or with --libdeflate by libdeflate, whole: each file read whole into a
// buffer and its members inflated whole into another, both kept by the thread for its next
// file (on huge pages where the kernel gives them, as the project's own kept buffers), their
// CRC-32 and length checked. The files are shared out among THREADS threads (default 1); with
// --each, on one thread, each file's milliseconds are printed, one line "MILLISECONDS FILE" per
// file. Exits 1 when a file cannot be read or is damaged.
//
//   inflate_floor [--zlib | --libdeflate] [--threads THREADS | --each] FILE...
#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t buffer_bytes = std::size_t{256} << 10;

// Input and output run at different paces: one buffer of input may fill the output many times, so
// the loop reads only when avail_in is zero and ends when the inflater reports the stream's end.
bool inflate_with_isal(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<unsigned char> in(buffer_bytes);
    std::vector<unsigned char> out(buffer_bytes);
    // The state carries its history window and decoding tables inside it, which is much for a
    // thread's stack.
    const auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    // Set after isal_inflate_init, which resets the flag; it makes the inflater parse the gzip
    // header and check the trailer.
    state->crc_flag = ISAL_GZIP;
    bool ok = true;
    while (ok && state->block_state != ISAL_BLOCK_FINISH) {
        if (state->avail_in == 0) {
            const ssize_t got = ::read(fd, in.data(), in.size());
            // An end of file here comes before the end of the stream, so a truncated or empty file
            // fails as a read error does.
            if (got <= 0) {
                ok = false;
                break;
            }
            state->next_in = in.data();
            state->avail_in = static_cast<std::uint32_t>(got);
        }
        // Each pass overwrites the last one's output, so memory stays the same for any image size.
        state->next_out = out.data();
        state->avail_out = static_cast<std::uint32_t>(out.size());
        ok = isal_inflate(state.get()) == ISAL_DECOMP_OK;
    }
    ::close(fd);
    return ok;
}

// A buffer that only grows, its pages faulted in once per thread.
struct KeptBytes {
    unsigned char* data = nullptr;
    std::size_t capacity = 0;
    ~KeptBytes() { std::free(data); }
    bool reserve(std::size_t n, std::size_t keep) {
        if (n <= capacity) return true;
        constexpr std::size_t huge_page = std::size_t{2} << 20;
        const std::size_t size =
            (std::max(n, capacity * 2) + huge_page - 1) / huge_page * huge_page;
        auto* block = static_cast<unsigned char*>(std::aligned_alloc(huge_page, size));
        if (block == nullptr) return false;
        ::madvise(block, size, MADV_HUGEPAGE);
        if (keep > 0) std::memcpy(block, data, keep);
        std::free(data);
        data = block;
        capacity = size;
        return true;
    }
};

std::uint32_t little_endian_32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

bool inflate_with_libdeflate(const std::string& path) {
    thread_local KeptBytes in;
    thread_local KeptBytes out;
    thread_local libdeflate_decompressor* const decompressor = libdeflate_alloc_decompressor();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || decompressor == nullptr) return false;
    std::size_t size = 0;
    bool ok = in.reserve(buffer_bytes, 0);
    for (;;) {
        if (size == in.capacity && !(ok = in.reserve(size + 1, size))) break;
        const ssize_t got = ::read(fd, in.data + size, in.capacity - size);
        if (got <= 0) {
            ok = ok && got == 0;
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (!ok || size < 18) return false;
    // Every member is inflated into room for the last member's length, as its trailer gives it.
    if (!out.reserve(std::max<std::size_t>(little_endian_32(in.data + size - 4), 1), 0)) {
        return false;
    }
    for (std::size_t at = 0; at < size;) {
        std::size_t used = 0;
        std::size_t made = 0;
        if (libdeflate_gzip_decompress_ex(decompressor, in.data + at, size - at, out.data,
                                          out.capacity, &used, &made) != LIBDEFLATE_SUCCESS) {
            return false;
        }
        at += used;
    }
    return true;
}

bool inflate_with_zlib(const std::string& path) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    // zlib accepts a buffer size only before the first read.
    gzbuffer(file, static_cast<unsigned>(buffer_bytes));
    std::vector<unsigned char> out(buffer_bytes);
    int got = 0;
    while ((got = gzread(file, out.data(), static_cast<unsigned>(out.size()))) > 0) {
    }
    int error = Z_OK;
    // A truncated file can also end the loop with 0, and only the error code tells it apart;
    // gzclose frees the state that holds it.
    gzerror(file, &error);
    gzclose(file);
    return got == 0 && error == Z_OK;
}

}  // namespace

int main(int argc, char** argv) {
    bool zlib = false;
    bool libdeflate = false;
    bool each = false;
    int threads = 1;
    std::vector<std::string> files;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--zlib") {
            zlib = true;
        } else if (arg == "--libdeflate") {
            libdeflate = true;
        } else if (arg == "--each") {
            each = true;
        } else if (arg == "--threads" && k + 1 < argc) {
            threads = std::atoi(argv[++k]);
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty() || threads < 1 || (zlib && libdeflate) || (each && threads > 1)) {
        std::cerr << "usage: inflate_floor [--zlib | --libdeflate] [--threads THREADS | --each] "
                     "FILE..."
                  << std::endl;
        return 1;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        for (std::size_t k = next++; k < files.size(); k = next++) {
            const auto start = std::chrono::steady_clock::now();
            const bool ok = zlib         ? inflate_with_zlib(files[k])
                            : libdeflate ? inflate_with_libdeflate(files[k])
                                         : inflate_with_isal(files[k]);
            if (each) {
                const std::chrono::duration<double, std::milli> took =
                    std::chrono::steady_clock::now() - start;
                std::cout << took.count() << ' ' << files[k] << '\n';
            }
            if (!ok) {
                std::cerr << "cannot inflate '" << files[k] << "'" << std::endl;
                failed = true;
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& thread : pool) thread.join();
    return failed ? 1 : 0;
}
