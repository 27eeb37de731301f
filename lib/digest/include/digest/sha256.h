#pragma once

#include <cstddef>
#include <memory>
#include <string>

// A SHA-256 digest (FIPS 180-4) in progress, computed by Nettle, which picks the fastest way
// this processor has (its SHA instructions where there are any) and, unlike OpenSSL's
// libcrypto, costs nothing to load or to start: a cohort run begins hashing at once. The
// message may arrive in pieces of any length.
struct Sha256 {
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    struct State;
    std::unique_ptr<State> state;
};

// Adds the next `size` bytes of the message.
void sha256_update(Sha256& digest, const void* data, std::size_t size);

// Ends the message and gives its digest as 64 lower-case hexadecimal digits; nothing can be
// added to `digest` after this.
std::string sha256_hex(Sha256& digest);
