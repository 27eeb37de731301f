/*
 * Inflates one gzip member held whole in memory. The header is parsed first to find where the
 * deflate data begin, libdeflate then inflates them in one call and tells how many bytes it
 * consumed, and that count locates the eight-byte trailer with the content's CRC and length. Every
 * failure gives an empty result without a reason, and the content buffer may by then have been
 * written to.
 */
#include "gzip_member.h"

#include <isa-l/crc.h>
#include <libdeflate.h>

#include <cstdint>
#include <memory>

namespace {

constexpr unsigned char flag_text_crc = 0x02;
constexpr unsigned char flag_extra = 0x04;
constexpr unsigned char flag_name = 0x08;
constexpr unsigned char flag_comment = 0x10;
constexpr unsigned char reserved_flags = 0xe0;
constexpr std::size_t fixed_header_bytes = 10;
constexpr std::size_t trailer_bytes = 8;

// Built from single bytes, so neither the machine's byte order nor the alignment of the trailer
// matters.
std::uint32_t little_endian_32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

struct DecompressorFree {
    void operator()(libdeflate_decompressor* decompressor) const {
        libdeflate_free_decompressor(decompressor);
    }
};

// One per thread, made on the thread's first member: it is only tables, set up per block.
libdeflate_decompressor* thread_decompressor() {
    // Being thread_local, it needs no lock and is freed when its thread ends. It is null if the
    // allocation failed, which inflate_member checks.
    thread_local const std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
        libdeflate_alloc_decompressor());
    return decompressor.get();
}

// Where the deflate data begin after the member's header, or nothing when the header is cut,
// not zlib's or its CRC wrong.
std::optional<std::size_t> header_end(const unsigned char* member, std::size_t n_bytes) {
    if (n_bytes < fixed_header_bytes || member[0] != 0x1f || member[1] != 0x8b || member[2] != 8 ||
        (member[3] & reserved_flags) != 0) {
        return std::nullopt;
    }
    const unsigned char flags = member[3];
    std::size_t at = fixed_header_bytes;
    // The optional fields are walked in the order gzip stores them: extra, name, comment, header
    // CRC. Throughout, `at` stays at or below n_bytes, so the unsigned n_bytes - at cannot wrap.
    if ((flags & flag_extra) != 0) {
        if (n_bytes - at < 2) return std::nullopt;
        // The length is little-endian: bytes 0x04 0x01 mean 260 bytes to skip.
        const std::size_t extra = member[at] | static_cast<std::size_t>(member[at + 1]) << 8;
        at += 2;
        if (n_bytes - at < extra) return std::nullopt;
        at += extra;
    }
    for (const unsigned char field : {flag_name, flag_comment}) {
        if ((flags & field) == 0) continue;
        while (at < n_bytes && member[at] != 0) ++at;
        // No terminating zero was found, so the field is cut; otherwise the step below passes over
        // that zero.
        if (at == n_bytes) return std::nullopt;
        ++at;
    }
    if ((flags & flag_text_crc) != 0) {
        if (n_bytes - at < 2) return std::nullopt;
        // Covers every header byte before the CRC field itself, of which only the low 16 bits are
        // stored.
        const std::uint32_t crc = content_crc32(0, member, at);
        if ((crc & 0xffff) != (member[at] | static_cast<std::uint32_t>(member[at + 1]) << 8)) {
            return std::nullopt;
        }
        at += 2;
    }
    return at;
}

}  // namespace

// ISA-L's CRC-32 folds eight blocks at a time and takes a tenth less time than libdeflate's on
// these machines; at a volume's 29 MB, the CRC is a quarter of reading a file.
std::uint32_t content_crc32(std::uint32_t crc, const unsigned char* bytes, std::size_t n_bytes) {
    return crc32_gzip_refl(crc, bytes, n_bytes);
}

bool trailer_holds(const InflatedMember& member, std::uint32_t crc) {
    // The trailer keeps the length modulo 2^32, hence the cast: content of 4294967301 bytes is
    // recorded as 5.
    return member.trailer_crc == crc &&
           member.trailer_length == static_cast<std::uint32_t>(member.content_bytes);
}

std::optional<InflatedMember> inflate_member(const unsigned char* member, std::size_t n_bytes,
                                             unsigned char* content, std::size_t capacity,
                                             TrailerCheck check) {
    const std::optional<std::size_t> body = header_end(member, n_bytes);
    if (!body) return std::nullopt;
    libdeflate_decompressor* const decompressor = thread_decompressor();
    if (decompressor == nullptr) return std::nullopt;
    std::size_t deflate_bytes = 0;
    std::size_t made = 0;
    // The _ex form reports the input consumed, so bytes after the member are no error.
    if (libdeflate_deflate_decompress_ex(decompressor, member + *body, n_bytes - *body, content,
                                         capacity, &deflate_bytes, &made) != LIBDEFLATE_SUCCESS) {
        return std::nullopt;
    }
    const std::size_t trailer = *body + deflate_bytes;
    // The subtraction cannot wrap, as the deflate data end within n_bytes.
    if (n_bytes - trailer < trailer_bytes) return std::nullopt;
    const InflatedMember inflated{trailer + trailer_bytes, made, little_endian_32(member + trailer),
                                  little_endian_32(member + trailer + 4)};
    if (check == TrailerCheck::now && !trailer_holds(inflated, content_crc32(0, content, made))) {
        return std::nullopt;
    }
    return inflated;
}
