#pragma once

#include <string>

#include "common/report.h"

// The numbers of one ROI table row: the mean of the qualifying subject values and their count.
// The count is a float because the tables have always carried it as one: it is exact up to 2^24
// voxels.
struct RoiStat {
    float mean = 0.0f;
    float n_voxels = 0.0f;
};

namespace roi {

// Tells `report` of the empty row `label` when no voxel entered the mean of `stat`.
void report_if_empty(const std::string& label, const RoiStat& stat, TableReport& report);

}  // namespace roi
