#include "image/gzip_stream.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// As zlib's gzread: reads of less than this go through a buffer of this size, so small files
// are inflated whole on their first read.
constexpr std::size_t fetch_bytes = 16384;

// Raw bytes are read in blocks this large: few calls, and the block stays in cache while it
// is inflated.
constexpr std::size_t input_bytes = std::size_t{128} << 10;

// ISA-L counts in 32 bits.
constexpr std::size_t most_per_call = std::size_t{1} << 30;

constexpr unsigned char gzip_magic[2] = {0x1f, 0x8b};
constexpr unsigned char deflate_method = 8;
constexpr unsigned char reserved_flags = 0xe0;
constexpr std::size_t trailer_bytes = 8;

std::uint32_t little_endian_32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

const char* inflate_fault(int code) {
    switch (code) {
        case ISAL_INVALID_LOOKBACK:
            return "invalid distance too far back";
        case ISAL_INVALID_SYMBOL:
            return "invalid deflate code";
        case ISAL_INCORRECT_CHECKSUM:
            return "header crc mismatch";
        case ISAL_UNSUPPORTED_METHOD:
            return "unknown compression method";
        default:
            return "invalid deflate block";
    }
}

}  // namespace

struct GzipStream::Buffers {
    inflate_state state;
    unsigned char input[input_bytes];
    std::size_t input_next = 0;  // the first raw byte not yet taken
    std::size_t input_have = 0;  // raw bytes from there on
    unsigned char fetched[fetch_bytes];
    std::size_t fetched_next = 0;
    std::size_t fetched_have = 0;

    const unsigned char* in() const { return input + input_next; }
    void take(std::size_t n) {
        input_next += n;
        input_have -= n;
    }
    // Hands the raw bytes to ISA-L, and takes back what it left.
    void lend_input() {
        state.next_in = input + input_next;
        state.avail_in = static_cast<std::uint32_t>(input_have);
    }
    void return_input() {
        input_next = static_cast<std::size_t>(state.next_in - input);
        input_have = state.avail_in;
    }
};

GzipStream::GzipStream(ByteSource source)
    : source_(std::move(source)), buffers_(std::make_unique<Buffers>()) {}

GzipStream::~GzipStream() = default;

void GzipStream::fail(const std::string& reason) {
    if (!fault_) fault_ = reason;
    mode_ = Mode::done;
}

bool GzipStream::refill(std::size_t at_least) {
    Buffers& b = *buffers_;
    if (b.input_have >= at_least) return true;
    if (at_least > input_bytes) return false;
    std::memmove(b.input, b.in(), b.input_have);
    b.input_next = 0;
    while (b.input_have < at_least && !source_ended_) {
        const std::size_t got = source_(b.input + b.input_have, input_bytes - b.input_have);
        if (got == 0) source_ended_ = true;
        b.input_have += got;
    }
    return b.input_have >= at_least;
}

void GzipStream::look() {
    Buffers& b = *buffers_;
    refill(2);
    const bool magic = b.input_have >= 2 && std::memcmp(b.in(), gzip_magic, 2) == 0;
    if (magic) {
        mode_ = Mode::header;
        had_member_ = true;
        return;
    }
    // Bytes after a member that begin no member end the content, unread, as zlib ends it;
    // a file that begins without a member is read as it is.
    mode_ = b.input_have == 0 || had_member_ ? Mode::done : Mode::copy;
}

bool GzipStream::read_header() {
    Buffers& b = *buffers_;
    // zlib's checks of the method and the flags come before the rest of the header is read.
    if (!refill(4)) {
        fail("unexpected end of file");
        return false;
    }
    if (b.in()[2] != deflate_method) {
        fail("unknown compression method");
        return false;
    }
    if ((b.in()[3] & reserved_flags) != 0) {
        fail("unknown header flags set");
        return false;
    }
    isal_inflate_init(&b.state);
    isal_gzip_header header;
    isal_gzip_header_init(&header);
    for (;;) {
        b.lend_input();
        const int result = isal_read_gzip_header(&b.state, &header);
        b.return_input();
        if (result == ISAL_DECOMP_OK) break;
        if (result != ISAL_END_INPUT) {
            fail(inflate_fault(result));
            return false;
        }
        if (!refill(1)) {
            fail("unexpected end of file");
            return false;
        }
    }
    // The member's own CRC-32 and length are compared here with its trailer, so that each
    // fault is named as zlib names it.
    b.state.crc_flag = ISAL_GZIP_NO_HDR;
    member_bytes_ = 0;
    mode_ = Mode::body;
    return true;
}

bool GzipStream::read_trailer() {
    Buffers& b = *buffers_;
    // ISA-L reads ahead by up to 64 bits; past the last block's end those are the trailer's
    // first bytes, after the bits that fill the last block's byte.
    unsigned char trailer[trailer_bytes];
    std::size_t have = 0;
    const int bits = b.state.read_in_length;
    std::uint64_t ahead = b.state.read_in >> (bits % 8);
    for (int k = 0; k < bits / 8 && have < trailer_bytes; ++k, ahead >>= 8) {
        trailer[have++] = static_cast<unsigned char>(ahead & 0xff);
    }
    if (!refill(trailer_bytes - have)) {
        fail("unexpected end of file");
        return false;
    }
    const std::size_t rest = trailer_bytes - have;
    std::memcpy(trailer + have, b.in(), rest);
    b.take(rest);
    if (little_endian_32(trailer) != b.state.crc) {
        fail("incorrect data check");
        return false;
    }
    if (little_endian_32(trailer + 4) != static_cast<std::uint32_t>(member_bytes_)) {
        fail("incorrect length check");
        return false;
    }
    mode_ = Mode::look;
    return true;
}

std::size_t GzipStream::produce_copy(unsigned char* into, std::size_t n_bytes) {
    Buffers& b = *buffers_;
    if (b.input_have > 0) {
        const std::size_t n = std::min(n_bytes, b.input_have);
        std::memcpy(into, b.in(), n);
        b.take(n);
        return n;
    }
    const std::size_t got = source_ended_ ? 0 : source_(into, n_bytes);
    if (got == 0) {
        source_ended_ = true;
        mode_ = Mode::done;
    }
    return got;
}

std::size_t GzipStream::produce_inflated(unsigned char* into, std::size_t n_bytes) {
    Buffers& b = *buffers_;
    inflate_state& state = b.state;
    std::size_t made = 0;
    while (made < n_bytes && mode_ == Mode::body) {
        if (b.input_have == 0 && !refill(1)) {
            fail("unexpected end of file");
            break;
        }
        state.next_out = into + made;
        state.avail_out = static_cast<std::uint32_t>(std::min(n_bytes - made, most_per_call));
        const std::uint32_t room = state.avail_out;
        const std::size_t in_before = b.input_have;
        b.lend_input();
        const int result = isal_inflate(&state);
        b.return_input();
        const std::size_t out = room - state.avail_out;
        made += out;
        member_bytes_ += out;
        if (result < 0) {
            fail(inflate_fault(result));
            break;
        }
        if (state.block_state == ISAL_BLOCK_FINISH) {
            mode_ = Mode::trailer;
        } else if (out == 0 && state.avail_in == in_before && !refill(b.input_have + 1)) {
            // ISA-L takes every byte it is given; one that takes none wants more than the
            // file holds.
            fail("unexpected end of file");
        }
    }
    if (mode_ == Mode::trailer) read_trailer();
    return made;
}

std::size_t GzipStream::produce(unsigned char* into, std::size_t n_bytes) {
    switch (mode_) {
        case Mode::look:
            look();
            return 0;
        case Mode::copy:
            return produce_copy(into, n_bytes);
        case Mode::header:
            read_header();
            return 0;
        case Mode::body:
            return produce_inflated(into, n_bytes);
        case Mode::trailer:
            read_trailer();
            return 0;
        case Mode::done:
            return 0;
    }
    return 0;
}

std::size_t GzipStream::read(unsigned char* into, std::size_t n_bytes) {
    Buffers& b = *buffers_;
    std::size_t got = 0;
    while (got < n_bytes) {
        if (b.fetched_have > 0) {
            const std::size_t n = std::min(n_bytes - got, b.fetched_have);
            std::memcpy(into + got, b.fetched + b.fetched_next, n);
            b.fetched_next += n;
            b.fetched_have -= n;
            got += n;
            continue;
        }
        if (mode_ == Mode::done) break;
        if (n_bytes - got < fetch_bytes) {
            b.fetched_next = 0;
            b.fetched_have = produce(b.fetched, fetch_bytes);
            continue;
        }
        got += produce(into + got, n_bytes - got);
    }
    return got;
}

std::uint64_t GzipStream::skip(std::uint64_t n_bytes) {
    Buffers& b = *buffers_;
    std::uint64_t skipped = 0;
    while (skipped < n_bytes) {
        if (b.fetched_have == 0) {
            if (mode_ == Mode::done) break;
            b.fetched_next = 0;
            b.fetched_have = produce(b.fetched, fetch_bytes);
            continue;
        }
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(n_bytes - skipped, b.fetched_have));
        b.fetched_next += n;
        b.fetched_have -= n;
        skipped += n;
    }
    return skipped;
}
