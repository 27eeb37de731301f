// The gzip stream against zlib's gzread, which nifticlib reads through, on any bytes: both
// must find a fault, or neither, and where neither does, the same content. The first byte
// picks the size of the stream's reads (the rest is the file), so that reads through its
// 16 KiB buffer and straight into the caller's both meet every state of a stream, and how it
// inflates: by ISA-L streaming, or by libdeflate in whole members asked for before the first
// read or after a NIfTI header's 348 bytes, for all the content or only its first 1000 bytes, or
// for exactly the content zlib reads, its trailer checked as the content is given.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "image/gzip_stream.h"

namespace {

std::string read_with_zlib(const std::string& path, bool& fault) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) std::abort();
    std::string content;
    std::vector<char> block(1 << 16);
    int got = 0;
    while ((got = gzread(file, block.data(), static_cast<unsigned>(block.size()))) > 0) {
        content.append(block.data(), static_cast<std::size_t>(got));
    }
    int error = Z_OK;
    gzerror(file, &error);
    fault = error != Z_OK && error != Z_STREAM_END;
    gzclose(file);
    return content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const std::size_t pieces[] = {1, 7, 348, 16383, 16384, 65536, 262144, 1 << 20};
    const std::size_t piece = pieces[data[0] % (sizeof pieces / sizeof pieces[0])];
    const std::uint8_t* file = data + 1;
    const std::size_t file_size = size - 1;

    static const std::string path = fuzz_folder() + "/stream.gz";
    write_fuzz_input(path, file, file_size);
    bool zlib_fault = false;
    const std::string zlib_content = read_with_zlib(path, zlib_fault);

    std::size_t at = 0;
    GzipStream stream([&](unsigned char* into, std::size_t n) {
        const std::size_t got = std::min(n, file_size - at);
        if (got > 0) std::memcpy(into, file + at, got);
        at += got;
        return got;
    });
    std::string content;
    // 5 and 6 ask for exactly zlib's content, checked as it is given, as an image's volume is.
    const unsigned whole = data[0] / 8 % 7;
    const std::uint64_t wanted = whole >= 5       ? zlib_content.size()
                                 : whole % 2 == 1 ? GzipStream::whole_bound
                                                  : 1000;
    const GzipStream::WholeCheck check =
        whole >= 5 ? GzipStream::WholeCheck::as_given : GzipStream::WholeCheck::before_giving;
    if (whole == 1 || whole == 2 || whole == 5) stream.inflate_whole(wanted, file_size, check);
    if (whole == 3 || whole == 4 || whole == 6) {
        unsigned char header[348];
        content.append(reinterpret_cast<const char*>(header), stream.read(header, sizeof header));
        stream.inflate_whole(wanted, file_size, check);
    }
    std::vector<unsigned char> block(piece);
    // Deflate packs at most 1032 bytes into one, so an input of a few kilobytes inflates to a few
    // megabytes at most: both read it all.
    for (;;) {
        const std::size_t got = stream.read(block.data(), block.size());
        content.append(reinterpret_cast<const char*>(block.data()), got);
        if (got < block.size()) break;
    }
    const bool fault = stream.fault().has_value();
    if (fault != zlib_fault) std::abort();
    if (!fault && content != zlib_content) std::abort();
    return 0;
}
