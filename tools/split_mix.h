#pragma once

#include <cstdint>

// The sample dataset must come out byte for byte the same everywhere, and the standard library's
// distributions are free to differ between implementations: this generator and its conversions
// are fully defined here instead.
struct SplitMix64 {
    std::uint64_t state = 0;
};

inline std::uint64_t next_bits(SplitMix64& rng) {
    std::uint64_t z = (rng.state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Uniform in [0, 1): the top 53 bits scaled by 2^-53, which is exact in a double.
inline double next_unit(SplitMix64& rng) {
    return static_cast<double>(next_bits(rng) >> 11) * 0x1.0p-53;
}

// Uniform in [0, bound) for bound > 0; the modulo bias is far below anything a sample shows.
inline std::uint64_t next_below(SplitMix64& rng, std::uint64_t bound) {
    return next_bits(rng) % bound;
}
