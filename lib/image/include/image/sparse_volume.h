#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/extents.h"

// The voxels of one volume that are > 0, with its extents; every other voxel stands as +0.
// The averages take nothing else of a subject or a skeleton, and in these images most voxels
// are 0, so this is much smaller than the volume.
struct SparseVolume {
    Extents extents;
    // Bit i % 64 of word i / 64 is set when the voxel of storage index i is > 0.
    std::vector<std::uint64_t> present;
    // The values of those voxels, in storage order.
    std::vector<float> values;
};

inline bool is_present(const SparseVolume& volume, std::size_t voxel) {
    return (volume.present[voxel / 64] >> (voxel % 64) & 1u) != 0;
}

// Sets picked[j] to the value of voxel voxels[j] for each j whose voxel lies below `limit` and is
// present; the others keep what they hold. `voxels` is ascending, `picked` as long as it.
// Walks the presence words once, counting the present voxels before each, so that picking is
// linear in the words and the voxels.
inline void pick_present_values(const SparseVolume& volume,
                                const std::vector<std::uint32_t>& voxels, std::size_t limit,
                                std::vector<float>& picked) {
    std::size_t present_before = 0;  // present voxels of the words before `word`
    std::size_t word = 0;
    for (std::size_t j = 0; j < voxels.size() && voxels[j] < limit; ++j) {
        const std::size_t voxel = voxels[j];
        // Most words hold no present voxel; counting those would cost a call each where the
        // processor's own count may not be assumed.
        for (; word < voxel / 64; ++word) {
            if (const std::uint64_t bits = volume.present[word]; bits != 0) {
                present_before += static_cast<std::size_t>(__builtin_popcountll(bits));
            }
        }
        const std::uint64_t bits = volume.present[word];
        const std::uint64_t bit = std::uint64_t{1} << (voxel % 64);
        if ((bits & bit) == 0) continue;
        picked[j] = volume.values[present_before +
                                  static_cast<std::size_t>(__builtin_popcountll(bits & (bit - 1)))];
    }
}
