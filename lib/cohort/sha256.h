#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <string>

// A SHA-256 digest (FIPS 180-4) in progress, computed by OpenSSL's libcrypto, which picks the
// fastest way this processor has: the message may arrive in pieces of any length. Throws
// std::bad_alloc when libcrypto has no memory for it, std::runtime_error when it fails.
struct Sha256 {
    Sha256();

    struct ContextDeleter {
        void operator()(EVP_MD_CTX* context) const;
    };
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context;
};

// Adds the next `size` bytes of the message.
void sha256_update(Sha256& digest, const void* data, std::size_t size);

// Ends the message and gives its digest as 64 lower-case hexadecimal digits; nothing can be
// added to `digest` after this.
std::string sha256_hex(Sha256& digest);
