#pragma once

#include <string>

#include "image/voxel_grid.h"

// Throws RunError naming both images and their extents unless `grid` has the extents of
// `reference`: the averages read all three images at the same voxel positions.
void check_same_extents(const std::string& what, const std::string& path, const VoxelGrid& grid,
                        const std::string& reference_what, const std::string& reference_path,
                        const VoxelGrid& reference);
