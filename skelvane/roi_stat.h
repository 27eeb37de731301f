#pragma once

// The mean of the qualifying subject values and their count. The count is a float because
// the tables have always carried it as one: it is exact up to 2^24 voxels.
struct RoiStat {
    float mean = 0.0f;
    float n_voxels = 0.0f;
};

// Prints "No values were found for this track" on standard error when no voxel entered the
// mean. The message does not name the region.
void report_if_empty(const RoiStat& stat);
