#pragma once

#include <optional>
#include <string>
#include <vector>

#include "roi_maps.h"

// The voxel-weighted mean of components given by their `means` and voxel `counts` (at least two,
// in the same order) and their total voxel count, summed as wt_avg_roi_values says.
void weighted_mean(const std::vector<float>& means, const std::vector<float>& counts,
                   float& average, float& n_voxels);

// The voxel-weighted mean of the component `labels` (at least two) and their total voxel count, in
// single precision: S = a1*n1 + a2*n2, T = n1 + n2, then S += ak*nk and T += nk for each
// further label in list order, every product and sum rounded to float, and the mean S / T.
// Nothing is skipped: zero voxels still enter both sums, a NaN average makes the mean NaN and
// a zero total divides like any other. When every label is in both maps, writes both outputs
// and returns nothing; otherwise returns the first label that is missing and leaves the
// outputs untouched. Neither map is changed.
std::optional<std::string> wt_avg_roi_values(const LabelValues& averages,
                                             const LabelValues& voxel_counts, float& average,
                                             float& n_voxels,
                                             const std::vector<std::string>& labels);
