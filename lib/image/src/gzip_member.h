#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// One whole gzip member in memory, inflated at once by libdeflate, which inflates faster than
// any streaming inflater when the member's content fits one buffer.
struct InflatedMember {
    std::size_t compressed_bytes = 0;  // of the member, header and trailer included
    std::size_t content_bytes = 0;
    // What its trailer says of its content.
    std::uint32_t trailer_crc = 0;
    std::uint32_t trailer_length = 0;
};

// Whether inflate_member compares the content with the member's trailer, or leaves that to
// the caller (trailer_holds), who may do it while the content is in cache for other work.
enum class TrailerCheck { now, by_caller };

// The member that begins at `member` (of `n_bytes` in memory, with whatever follows it),
// inflated into `content` (room for `capacity` bytes): how far it reached and how much it
// gave, when zlib's gzread too reads it through to its end without a fault: its method
// deflate, no reserved flag, its header's CRC (FHCRC) matches, its deflate data are sound and
// complete, and its trailer holds the content's CRC-32 and length. Nothing otherwise, nor when
// the content would need more than `capacity` bytes: the streaming inflater then reads the
// member, as far as zlib would and with zlib's words for what is wrong with it. With
// TrailerCheck::by_caller the trailer is only read, not compared with the content.
std::optional<InflatedMember> inflate_member(const unsigned char* member, std::size_t n_bytes,
                                             unsigned char* content, std::size_t capacity,
                                             TrailerCheck check = TrailerCheck::now);

// The CRC-32 of `crc`'s bytes followed by the `n_bytes` at `bytes` (0 for no bytes before).
std::uint32_t content_crc32(std::uint32_t crc, const unsigned char* bytes, std::size_t n_bytes);

// Whether `member`'s trailer holds `crc`, the CRC-32 of its content, and its length.
bool trailer_holds(const InflatedMember& member, std::uint32_t crc);
