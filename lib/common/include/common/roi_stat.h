#pragma once

#include <iosfwd>

// The numbers of one ROI table row: the mean of the qualifying subject values and their count.
// The count is a float because the tables have always carried it as one: it is exact up to 2^24
// voxels.
struct RoiStat {
    float mean = 0.0f;
    float n_voxels = 0.0f;
};

namespace roi {

// Writes "No values were found for this track" on `warnings` when no voxel entered the mean.
// The message does not name the region.
void report_if_empty(const RoiStat& stat, std::ostream& warnings);

}  // namespace roi
