#pragma once

#include <cstddef>
#include <vector>

#include "image/extents.h"

// One volume of single-precision voxel values with its extents. Values are kept in the
// images' own storage order, x fastest: voxel (x, y, z) is values[x + nx * (y + ny * z)].
struct VoxelGrid {
    Extents extents;
    std::vector<float> values;
};

inline std::size_t voxel_index(const VoxelGrid& grid, int x, int y, int z) {
    return static_cast<std::size_t>(x) +
           static_cast<std::size_t>(grid.extents.nx) *
               (static_cast<std::size_t>(y) + static_cast<std::size_t>(grid.extents.ny) * z);
}
