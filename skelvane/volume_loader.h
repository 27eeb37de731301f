#pragma once

#include <string>

#include "voxel_grid.h"

// Loads the first volume of the image at `path` (any form nifticlib reads) into a grid.
// Throws RunError, after nifticlib's own diagnostics where it has any, when the image cannot
// be opened, has an unsupported data type ("Wrong image format."), extents below 1 or of
// 2^31 voxels or more, data shorter than one volume or damaged, or needs more memory than
// can be had.
VoxelGrid read_reshape3D(const std::string& path);

// The same into `grid`, whose memory is reused when it is large enough: a cohort's worker
// reads volume after volume without mapping fresh pages for each. On failure the grid holds
// no usable volume.
void read_reshape3D_into(const std::string& path, VoxelGrid& grid);
