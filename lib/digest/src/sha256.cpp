/*
 * Wraps Nettle's SHA-256 context, defined only here so that users of the header need no Nettle
 * header.
 */
#include "digest/sha256.h"

#include <nettle/sha2.h>

#include <cstdint>

// Nettle's names are macros for its nettle_ functions; this file's own sha256_update is not.
#undef sha256_update

struct Sha256::State {
    sha256_ctx context;
};

Sha256::Sha256() : state(std::make_unique<State>()) { sha256_init(&state->context); }

Sha256::~Sha256() = default;

void sha256_update(Sha256& digest, const void* data, std::size_t size) {
    // Nettle takes the length before the data, the reverse of this function's order.
    nettle_sha256_update(&digest.state->context, size, static_cast<const std::uint8_t*>(data));
}

std::string sha256_hex(Sha256& digest) {
    std::uint8_t bytes[SHA256_DIGEST_SIZE];
    sha256_digest(&digest.state->context, SHA256_DIGEST_SIZE, bytes);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * SHA256_DIGEST_SIZE);
    for (const std::uint8_t byte : bytes) {
        // High four bits first: byte 0xa7 gives "a", then "7".
        hex += digits[byte >> 4];
        hex += digits[byte & 0xf];
    }
    return hex;
}
