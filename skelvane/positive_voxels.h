#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The voxels of one volume whose value is > 0, with its extents. The averages take nothing
// else of a subject or a skeleton, and in these images most voxels are 0, so this is much
// smaller than the volume.
struct PositiveVoxels {
    int nx = 0, ny = 0, nz = 0;
    // Bit i % 64 of word i / 64 is set when the voxel of storage index i is > 0.
    std::vector<std::uint64_t> present;
    // The values of the present voxels, in storage order.
    std::vector<float> values;
};

inline bool is_present(const PositiveVoxels& volume, std::size_t voxel) {
    return (volume.present[voxel / 64] >> (voxel % 64) & 1u) != 0;
}
