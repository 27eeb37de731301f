#pragma once

#include <cstdint>
#include <iosfwd>

#include "common/roi_stat.h"
#include "image/voxel_grid.h"

// The reference arrangement of the averages: one full pass per call, visiting x outermost and
// z innermost and adding in single precision in that order. Each writes
// "No values were found for this track" on `warnings` when no voxel qualifies and then returns
// the 0/0 quotient with a count of 0.

// Mean of the subject over voxels where skeleton > 0 and subject > 0.
RoiStat average_skeleton_fa(const VoxelGrid& skeleton, const VoxelGrid& subject, int nx, int ny,
                            int nz, std::ostream& warnings);

// Mean of the subject over voxels where atlas == float(value), subject > 0 and skeleton > 0.
RoiStat average_tract_fa(std::int32_t value, const VoxelGrid& atlas, const VoxelGrid& skeleton,
                         const VoxelGrid& subject, int nx, int ny, int nz, std::ostream& warnings);
