// The least that reading gzip images can cost: inflating each file whole into one reused
// 256 KiB buffer with its CRC-32 checked, nothing else, by ISA-L's streaming inflater (or by
// zlib's gzread with --zlib), the files shared out among THREADS threads (default 1). Exits 1
// when a file cannot be read or is damaged.
//
//   inflate_floor [--zlib] [--threads THREADS] FILE...
#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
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
    int threads = 1;
    std::vector<std::string> files;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--zlib") {
            zlib = true;
        } else if (arg == "--threads" && k + 1 < argc) {
            threads = std::atoi(argv[++k]);
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty() || threads < 1) {
        std::cerr << "usage: inflate_floor [--zlib] [--threads THREADS] FILE..." << std::endl;
        return 1;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        // The shared counter gives each index to one thread. With 3 files and 2 threads, 0, 1 and
        // 2 are worked on, and 3 and 4 end the threads.
        for (std::size_t k = next++; k < files.size(); k = next++) {
            if (!(zlib ? inflate_with_zlib(files[k]) : inflate_with_isal(files[k]))) {
                std::cerr << "cannot inflate '" << files[k] << "'" << std::endl;
                failed = true;
            }
        }
    };
    std::vector<std::thread> pool;
    // The main thread works too, so 4 threads start 3 here and 1 starts none.
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& thread : pool) thread.join();
    return failed ? 1 : 0;
}
