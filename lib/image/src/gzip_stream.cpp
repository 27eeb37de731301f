#include "image/gzip_stream.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "gzip_member.h"
#include "image/whole_buffers.h"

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
// The header's extra flags (XFL) as zlib and gzip set them for their fastest levels (-1):
// there ISA-L streams faster than libdeflate inflates whole (bench/inflate_bench.sh).
constexpr std::size_t extra_flags_at = 8;
constexpr unsigned char packed_fastest = 4;

constexpr std::size_t no_member_start = static_cast<std::size_t>(-1);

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
    unsigned char own_input[input_bytes];
    // The raw bytes: in `own_input` while streaming, the whole file in `whole` once members
    // are inflated whole.
    unsigned char* input() { return whole ? whole->compressed.data() : own_input; }
    std::size_t input_next = 0;  // the first raw byte not yet taken
    std::size_t input_have = 0;  // raw bytes from there on
    // Where the current member begins in `input`, while it is still there.
    std::size_t member_start = no_member_start;
    unsigned char fetched[fetch_bytes];
    std::size_t fetched_next = 0;
    std::size_t fetched_have = 0;
    // Members inflated whole: their content from `whole_next` on is still to be given.
    HeldWholeBuffers whole;
    std::size_t whole_next = 0;
    std::size_t whole_have = 0;
    // A member inflated whole whose trailer is checked as its content is given
    // (WholeCheck::as_given): it begins `whole` and its raw bytes; the CRC-32 of its content
    // given so far.
    std::optional<InflatedMember> checked_as_given;
    std::uint32_t given_crc = 0;

    const unsigned char* in() { return input() + input_next; }
    void take(std::size_t n) {
        input_next += n;
        input_have -= n;
    }
    // Hands the raw bytes to ISA-L, and takes back what it left.
    void lend_input() {
        state.next_in = input() + input_next;
        state.avail_in = static_cast<std::uint32_t>(std::min(input_have, most_per_call));
    }
    void return_input() {
        const std::size_t lent = std::min(input_have, most_per_call);
        input_have -= lent - state.avail_in;
        input_next = static_cast<std::size_t>(state.next_in - input());
    }
    // Drops the raw bytes before `first`, which become the first of `input`.
    void drop_before(std::size_t first) {
        std::memmove(input(), input() + first, input_next + input_have - first);
        input_next -= first;
        member_start = member_start != no_member_start && member_start >= first
                           ? member_start - first
                           : no_member_start;
    }
};

// Default-initialised, not value-initialised: ISA-L's state and the byte arrays, most of
// 150 KiB, are written before they are read, and zeroing them would fault in every page of
// them for each stream.
GzipStream::GzipStream(ByteSource source) : source_(std::move(source)), buffers_(new Buffers) {}

GzipStream::~GzipStream() = default;

void GzipStream::fail(const std::string& reason) {
    if (!fault_) fault_ = reason;
    mode_ = Mode::done;
}

bool GzipStream::refill(std::size_t at_least) {
    Buffers& b = *buffers_;
    if (b.input_have >= at_least) return true;
    if (at_least > input_bytes) return false;
    b.drop_before(b.input_next);
    while (b.input_have < at_least && !source_ended_) {
        const std::size_t got = source_(b.input() + b.input_have, input_bytes - b.input_have);
        if (got == 0) source_ended_ = true;
        source_bytes_ += got;
        b.input_have += got;
    }
    return b.input_have >= at_least;
}

void GzipStream::look() {
    Buffers& b = *buffers_;
    refill(2);
    const bool magic = b.input_have >= 2 && std::memcmp(b.in(), gzip_magic, 2) == 0;
    if (magic) {
        b.member_start = b.input_next;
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
    source_bytes_ += got;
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
        produced_ += out;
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

void GzipStream::inflate_whole(std::uint64_t content_bytes, std::uint64_t file_bytes,
                               WholeCheck check) {
    Buffers& b = *buffers_;
    if (content_bytes > whole_bound || file_bytes > whole_bound || b.whole) return;
    if (mode_ == Mode::look) look();
    if ((mode_ != Mode::header && mode_ != Mode::body) || b.member_start == no_member_start) return;
    const std::size_t member_raw_now = b.input_next + b.input_have - b.member_start;
    if (member_raw_now > extra_flags_at &&
        b.input()[b.member_start + extra_flags_at] == packed_fastest) {
        return;
    }
    HeldWholeBuffers whole = hold_whole_buffers();
    if (!whole) return;
    // What the current member has given already, to the caller or into the fetched bytes.
    const std::uint64_t member_given = mode_ == Mode::body ? member_bytes_ : 0;
    const std::uint64_t member_first = produced_ - member_given;

    // The rest of the file, read now after the current member's raw bytes from its start.
    b.drop_before(b.member_start);
    const std::size_t member_raw = b.input_next + b.input_have;
    const std::uint64_t unread = file_bytes > source_bytes_ ? file_bytes - source_bytes_ : 0;
    GrowingBlock& raw = whole->compressed;
    try {
        // Beside content of a huge page or more, a huge page: faulted in as one page, not as
        // hundreds, and still less than the content's own block.
        const std::size_t at_least = content_bytes >= huge_page_bytes ? huge_page_bytes : 0;
        raw.reserve(
            std::max({static_cast<std::size_t>(member_raw + unread + 1), input_bytes, at_least}),
            0);
    } catch (const std::bad_alloc&) {
        return;
    }
    std::memcpy(raw.data(), b.own_input, member_raw);
    b.whole = std::move(whole);
    std::size_t end = member_raw;
    try {
        while (!source_ended_) {
            if (end == raw.capacity()) {
                // The file grew since it was looked at; streaming reads it on from here.
                if (end > whole_bound) break;
                raw.reserve(end + end / 2, end);
            }
            const std::size_t got = source_(raw.data() + end, raw.capacity() - end);
            if (got == 0) source_ended_ = true;
            source_bytes_ += got;
            end += got;
        }
    } catch (const std::bad_alloc&) {
    }
    b.input_have = end - b.input_next;
    if (!source_ended_) return;

    // Room for the content wanted from here, or for the last member's length in its trailer
    // when that is more, so that a file of one member is inflated whole even when it holds
    // more than is wanted. Neither may claim more than deflate can pack into the file's bytes
    // (1032 into one).
    const std::uint64_t most = std::uint64_t{end} * 1032 + 1024;
    std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(
        content_bytes > member_first ? content_bytes - member_first : 0, most));
    if (end >= trailer_bytes) {
        const std::uint32_t last_length = little_endian_32(raw.data() + end - 4);
        if (last_length > room && last_length <= whole_bound && last_length <= most) {
            room = last_length;
        }
    }
    GrowingBlock& content = b.whole->content;
    try {
        content.reserve(std::max<std::size_t>(room, 1), 0);
    } catch (const std::bad_alloc&) {
        return;
    }
    std::size_t at = 0;
    std::size_t made = 0;
    bool inflated = false;
    std::optional<InflatedMember> as_given;
    for (;;) {
        const bool first = !inflated;
        const std::optional<InflatedMember> member = inflate_member(
            raw.data() + at, end - at, content.data() + made, room - made,
            first && check == WholeCheck::as_given ? TrailerCheck::by_caller : TrailerCheck::now);
        if (!member) break;
        if (first && check == WholeCheck::as_given) {
            if (member_first + member->content_bytes == content_bytes) {
                as_given = member;
            } else if (!trailer_holds(*member,
                                      content_crc32(0, content.data(), member->content_bytes))) {
                break;
            }
        }
        inflated = true;
        at += member->compressed_bytes;
        made += member->content_bytes;
        const bool another = end - at >= 2 && std::memcmp(raw.data() + at, gzip_magic, 2) == 0;
        if (member_first + made >= content_bytes || !another) break;
    }
    // When the current member will not inflate whole, streaming reads on as it was (now from
    // the whole file); any later member that will not is read by streaming from its start.
    if (!inflated || made < member_given) return;
    // Content fetched ahead from the current member is given from the whole members instead,
    // so that what follows lies in one piece.
    const std::uint64_t fetched_here =
        mode_ == Mode::body ? std::min<std::uint64_t>(b.fetched_have, member_given) : 0;
    b.fetched_have -= static_cast<std::size_t>(fetched_here);
    b.whole_next = static_cast<std::size_t>(member_given - fetched_here);
    b.whole_have = made - b.whole_next;
    produced_ = member_first + made;
    b.input_have = end - at;
    b.input_next = at;
    b.member_start = no_member_start;
    mode_ = Mode::whole;
    if (as_given) {
        // What the member gave by streaming before is given again by nobody, but is its
        // content all the same.
        b.checked_as_given = as_given;
        b.given_crc = content_crc32(0, content.data(), b.whole_next);
    }
}

void GzipStream::check_given_member() {
    Buffers& b = *buffers_;
    const InflatedMember member = *b.checked_as_given;
    b.checked_as_given.reset();
    mode_ = Mode::look;
    if (trailer_holds(member, b.given_crc)) return;
    // The member begins the whole file's raw bytes. Streamed again up to where its content
    // ended, it meets the fault there (or before) in streaming's words.
    b.input_have += b.input_next;
    b.input_next = 0;
    mode_ = Mode::header;
    for (std::size_t left = member.content_bytes; left > 0 && mode_ != Mode::done;) {
        left -= produce(b.fetched, std::min(left, fetch_bytes));
    }
}

unsigned char* GzipStream::content_in_place(std::size_t n_bytes) {
    Buffers& b = *buffers_;
    if (mode_ != Mode::whole || b.fetched_have > 0 || b.whole_have < n_bytes) return nullptr;
    unsigned char* const bytes = b.whole->content.data() + b.whole_next;
    if (b.checked_as_given) b.given_crc = content_crc32(b.given_crc, bytes, n_bytes);
    b.whole_next += n_bytes;
    b.whole_have -= n_bytes;
    return bytes;
}

std::size_t GzipStream::produce_whole(unsigned char* into, std::size_t n_bytes) {
    Buffers& b = *buffers_;
    if (b.whole_have == 0) {
        mode_ = Mode::look;
        if (b.checked_as_given) check_given_member();
        return 0;
    }
    const std::size_t n = std::min(n_bytes, b.whole_have);
    const unsigned char* const from = b.whole->content.data() + b.whole_next;
    if (b.checked_as_given) b.given_crc = content_crc32(b.given_crc, from, n);
    std::memcpy(into, from, n);
    b.whole_next += n;
    b.whole_have -= n;
    return n;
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
        case Mode::whole:
            return produce_whole(into, n_bytes);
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
            // Content inflated whole is passed over where it lies: fetched ahead, it would keep
            // the content after it from being taken in place.
            const std::size_t in_whole = static_cast<std::size_t>(std::min<std::uint64_t>(
                n_bytes - skipped, mode_ == Mode::whole ? b.whole_have : 0));
            if (in_whole > 0) {
                content_in_place(in_whole);
                skipped += in_whole;
                continue;
            }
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
