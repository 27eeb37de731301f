#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sparse_volume.h"
#include "voxel_grid.h"

// Loads the first volume of the image at `path` (any form nifticlib reads) into a grid.
// Throws RunError, after nifticlib's own diagnostics where it has any, when the image cannot
// be opened, has an unsupported data type ("Wrong image format."), extents below 1 or of
// 2^31 voxels or more, data shorter than one volume or damaged, or needs more memory than
// can be had ("not enough memory to read image 'path'").
VoxelGrid read_reshape3D(const std::string& path);

// The values that read_reshape3D would give at the storage indices `voxels` (ascending) of the
// image at `path`, read piece by piece so that the volume is never held whole. Calls
// `accept_extents` with the image's extents (a grid without values) before any voxel data are
// read; it throws to refuse them. Fails as read_reshape3D fails.
std::vector<float> read_voxels_at(const std::string& path, const std::vector<std::uint32_t>& voxels,
                                  const std::function<void(const VoxelGrid&)>& accept_extents);

// The voxels of the image at `path` that read_reshape3D would give as > 0, read piece by piece
// so that the volume is never held whole. Fails as read_reshape3D fails.
SparseVolume read_positive_voxels(const std::string& path);
