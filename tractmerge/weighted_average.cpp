/*
 * Computes the voxel-weighted mean and total count of several tracts, either from vectors or by
 * looking labels up in the maps first.
 */
#include "weighted_average.h"

// Needs at least two components and a count for each mean. Means 0.4 and 0.6 with counts 100 and
// 300 give 220 / 400 = 0.55 and a total of 400.
void weighted_mean(const std::vector<float>& means, const std::vector<float>& counts,
                   float& average, float& n_voxels) {
    // The first two components are combined with each other before any further one is added;
    // the results are defined bit for bit by this order.
    float weighted_sum = means[0] * counts[0] + means[1] * counts[1];
    float total = counts[0] + counts[1];
    for (std::vector<float>::size_type k = 2; k < means.size(); ++k) {
        weighted_sum = weighted_sum + means[k] * counts[k];
        total = total + counts[k];
    }
    average = weighted_sum / total;
    n_voxels = total;
}

std::optional<std::string> wt_avg_roi_values(const LabelValues& averages,
                                             const LabelValues& voxel_counts, float& average,
                                             float& n_voxels,
                                             const std::vector<std::string>& labels) {
    std::vector<float> means;
    std::vector<float> counts;
    for (const std::string& label : labels) {
        const auto mean = averages.find(label);
        const auto count = voxel_counts.find(label);
        // The first missing label is returned before the outputs are written, so the caller's
        // values stay unchanged.
        if (mean == averages.end() || count == voxel_counts.end()) return label;
        means.push_back(mean->second);
        counts.push_back(count->second);
    }
    weighted_mean(means, counts, average, n_voxels);
    return std::nullopt;
}
