/*
 * Wraps libcrypto's EVP digest calls: the constructor allocates and starts a context, updates feed
 * it, and the final call spells the raw bytes in hexadecimal, with each status passing through one
 * check that throws.
 */
#include "cohort/sha256.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace {

void check(int succeeded, const char* step) {
    if (succeeded != 1) throw std::runtime_error(std::string("libcrypto failed to ") + step);
}

}  // namespace

void Sha256::ContextDeleter::operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context(EVP_MD_CTX_new()) {
    if (!context) throw std::bad_alloc();
    check(EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr), "start a SHA-256 digest");
}

void sha256_update(Sha256& digest, const void* data, std::size_t size) {
    check(EVP_DigestUpdate(digest.context.get(), data, size), "add to a SHA-256 digest");
}

std::string sha256_hex(Sha256& digest) {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(digest.context.get(), bytes, &length), "end a SHA-256 digest");
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int k = 0; k < length; ++k) {
        // The high four bits come first: 0x3a gives 3, then 0xa, so "3a".
        hex += digits[bytes[k] >> 4];
        hex += digits[bytes[k] & 0xf];
    }
    return hex;
}
