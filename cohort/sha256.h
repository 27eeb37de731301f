#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "sha256_blocks.h"

// A SHA-256 digest (FIPS 180-4) in progress: the message may arrive in pieces of any length.
struct Sha256 {
    // The fastest by default; the tests set each way in turn, since all must give one digest.
    Sha256Blocks blocks = sha256_blocks_fastest();
    Sha256State state{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<unsigned char, 64> pending{};  // the start of a block not yet complete
    std::size_t pending_bytes = 0;
    std::uint64_t message_bytes = 0;
};

// Adds the next `size` bytes of the message.
void sha256_update(Sha256& digest, const void* data, std::size_t size);

// The digest of the whole message, as 64 lower-case hexadecimal digits.
std::string sha256_hex(Sha256 digest);
