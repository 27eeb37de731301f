#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tracts/roi_maps.h"

namespace tracts {

// The voxel-weighted mean of `components` (at least two) and their total voxel count, summed as
// wt_avg_roi_values says.
RoiStat weighted_mean(const std::vector<RoiStat>& components);

// The voxel-weighted mean of the component `labels` (at least two) and their total voxel count,
// in single precision: S = a1*n1 + a2*n2, T = n1 + n2, then S += ak*nk and T += nk for each
// further label in list order, every product and sum rounded to float, and the mean S / T.
// Nothing is skipped: zero voxels still enter both sums, a NaN average makes the mean NaN and
// a zero total divides like any other. When every label is in `maps`, writes `combined` and
// returns nothing; otherwise returns the first label that is missing and leaves `combined`
// untouched. The map is not changed.
std::optional<std::string> wt_avg_roi_values(const RoiMaps& maps, RoiStat& combined,
                                             const std::vector<std::string>& labels);

}  // namespace tracts
