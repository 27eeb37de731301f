#include "sha256_blocks.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

namespace {

bool has_sha_extensions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    const bool shuffles_and_blends = (c & bit_SSSE3) != 0 && (c & bit_SSE4_1) != 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    return shuffles_and_blends && (b & bit_SHA) != 0;
}

__m128i load(const void* bytes) { return _mm_loadu_si128(static_cast<const __m128i*>(bytes)); }

// SHA256RNDS2 takes the working variables as (A, B, E, F) and (C, D, G, H), first one in the
// highest lane, and two rounds' sums of W and K in its two lowest lanes; SHA256MSG1 and
// SHA256MSG2 extend the message schedule four words at a time, word t in lane t mod 4.
__attribute__((target("sha,sse4.1,ssse3"))) void blocks_on_sha_extensions(
    Sha256State& state, const unsigned char* blocks, std::size_t count) {
    const __m128i big_endian_words = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    const __m128i badc = _mm_shuffle_epi32(load(&state[0]), 0xB1);
    const __m128i hgfe = _mm_shuffle_epi32(load(&state[4]), 0x1B);
    __m128i abef = _mm_alignr_epi8(badc, hgfe, 8);
    __m128i cdgh = _mm_blend_epi16(hgfe, badc, 0xF0);

    for (; count > 0; --count, blocks += 64) {
        const __m128i abef_before = abef, cdgh_before = cdgh;
        __m128i w[4];  // W[t .. t+3] for the last four groups of four rounds
        for (int k = 0; k < 4; ++k)
            w[k] = _mm_shuffle_epi8(load(blocks + 16 * k), big_endian_words);
#pragma GCC unroll 16
        for (int group = 0; group < 16; ++group) {
            __m128i& words = w[group & 3];
            if (group >= 4) {
                const __m128i& back12 = w[(group + 1) & 3];
                const __m128i& back8 = w[(group + 2) & 3];
                const __m128i& back4 = w[(group + 3) & 3];
                const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(words, back12),
                                                      _mm_alignr_epi8(back4, back8, 4));
                words = _mm_sha256msg2_epu32(partial, back4);
            }
            __m128i sums = _mm_add_epi32(words, load(&sha256_round_constants[4 * group]));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, sums);
            sums = _mm_shuffle_epi32(sums, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, sums);
        }
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }

    const __m128i abef_in_order = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i ghcd = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]),
                     _mm_blend_epi16(abef_in_order, ghcd, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]),
                     _mm_alignr_epi8(ghcd, abef_in_order, 8));
}

}  // namespace

Sha256Blocks sha256_blocks_x86() {
    return has_sha_extensions() ? &blocks_on_sha_extensions : nullptr;
}

#else

Sha256Blocks sha256_blocks_x86() { return nullptr; }

#endif
