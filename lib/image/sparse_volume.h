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
