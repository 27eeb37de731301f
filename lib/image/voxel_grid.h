#pragma once

#include <cstddef>
#include <vector>

// One volume of single-precision voxel values with its extents. Values are kept in the
// images' own storage order, x fastest: voxel (x, y, z) is values[x + nx * (y + ny * z)].
struct VoxelGrid {
    int nx = 0, ny = 0, nz = 0;
    std::vector<float> values;
};

inline std::size_t voxel_index(const VoxelGrid& grid, int x, int y, int z) {
    return static_cast<std::size_t>(x) +
           static_cast<std::size_t>(grid.nx) *
               (static_cast<std::size_t>(y) + static_cast<std::size_t>(grid.ny) * z);
}
