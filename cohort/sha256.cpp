/*
 * Feeds a message of any length to the block compression in 64-byte blocks. Bytes short of a block
 * wait in `pending` between calls, and sha256_hex pads them through the same update before
 * printing the state.
 */
#include "sha256.h"

#include <algorithm>
#include <cstring>

void sha256_update(Sha256& digest, const void* data, std::size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    digest.message_bytes += size;
    if (digest.pending_bytes > 0) {
        // With 60 bytes pending and 10 arriving, 4 complete the block and 6 are left for the code
        // below.
        const std::size_t taken = std::min(size, digest.pending.size() - digest.pending_bytes);
        std::memcpy(digest.pending.data() + digest.pending_bytes, bytes, taken);
        digest.pending_bytes += taken;
        bytes += taken;
        size -= taken;
        if (digest.pending_bytes < digest.pending.size()) return;
        digest.blocks(digest.state, digest.pending.data(), 1);
        digest.pending_bytes = 0;
    }
    // Whole blocks are compressed where they lie; copying them first would cost a pass.
    const std::size_t whole_blocks = size / digest.pending.size();
    digest.blocks(digest.state, bytes, whole_blocks);
    bytes += whole_blocks * digest.pending.size();
    size -= whole_blocks * digest.pending.size();
    if (size > 0) std::memcpy(digest.pending.data(), bytes, size);
    digest.pending_bytes = size;
}

// Takes a copy, so padding leaves the caller's digest open to more bytes.
std::string sha256_hex(Sha256 digest) {
    // Read before padding, which sha256_update would count too.
    const std::uint64_t message_bits = digest.message_bytes * 8;
    // The padding: a one bit, zeros up to 56 bytes into a block, then the length in bits.
    unsigned char padding[72] = {0x80};
    // The 0x80 byte and the 8 length bytes need 9 bytes: 55 pending fit in one block, 56 run into
    // a second, giving 64 + 8 = 72 bytes of padding, the most there can be.
    const std::size_t zeros_end = digest.pending_bytes < 56 ? 56 : 120;
    std::size_t padding_bytes = zeros_end - digest.pending_bytes;
    for (int k = 7; k >= 0; --k) {
        padding[padding_bytes++] = static_cast<unsigned char>(message_bits >> (8 * k));
    }
    sha256_update(digest, padding, padding_bytes);

    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint32_t word : digest.state) {
        for (int shift = 28; shift >= 0; shift -= 4) hex += digits[(word >> shift) & 0xf];
    }
    return hex;
}
