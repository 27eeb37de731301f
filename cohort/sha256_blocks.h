#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// SHA-256's working state between blocks: the hash values H0 .. H7 of FIPS 180-4.
using Sha256State = std::array<std::uint32_t, 8>;

// FIPS 180-4's constants K0 .. K63.
extern const std::uint32_t sha256_round_constants[64];

// Applies SHA-256's compression (FIPS 180-4, 6.2.2) to `count` consecutive 64-byte blocks.
using Sha256Blocks = void (*)(Sha256State& state, const unsigned char* blocks, std::size_t count);

// In plain C++, on every machine.
void sha256_blocks_portable(Sha256State& state, const unsigned char* blocks, std::size_t count);

// On x86's SHA extensions, several times faster; nullptr where the processor or the build
// lacks them.
Sha256Blocks sha256_blocks_x86();

// The fastest of them that this machine has.
Sha256Blocks sha256_blocks_fastest();
