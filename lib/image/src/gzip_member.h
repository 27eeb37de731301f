#pragma once

#include <cstddef>
#include <optional>

// One whole gzip member in memory, inflated at once by libdeflate, which inflates faster than
// any streaming inflater when the member's content fits one buffer.
struct InflatedMember {
    std::size_t compressed_bytes = 0;  // of the member, header and trailer included
    std::size_t content_bytes = 0;
};

// The member that begins at `member` (of `n_bytes` in memory, with whatever follows it),
// inflated into `content` (room for `capacity` bytes): how far it reached and how much it
// gave, when zlib's gzread too reads it through to its end without a fault: its method
// deflate, no reserved flag, its header's CRC (FHCRC) matches, its deflate data are sound and
// complete, and its trailer holds the content's CRC-32 and length. Nothing otherwise, nor when
// the content would need more than `capacity` bytes: the streaming inflater then reads the
// member, as far as zlib would and with zlib's words for what is wrong with it.
std::optional<InflatedMember> inflate_member(const unsigned char* member, std::size_t n_bytes,
                                             unsigned char* content, std::size_t capacity);
