#include "weighted_average.h"

namespace tracts {

RoiStat weighted_mean(const std::vector<RoiStat>& components) {
    // The first two components are combined with each other before any further one is added;
    // the results are defined bit for bit by this order.
    const RoiStat& first = components[0];
    const RoiStat& second = components[1];
    float weighted_sum = first.mean * first.n_voxels + second.mean * second.n_voxels;
    float total = first.n_voxels + second.n_voxels;
    for (std::vector<RoiStat>::size_type k = 2; k < components.size(); ++k) {
        weighted_sum = weighted_sum + components[k].mean * components[k].n_voxels;
        total = total + components[k].n_voxels;
    }
    return RoiStat{weighted_sum / total, total};
}

std::optional<std::string> wt_avg_roi_values(const RoiMaps& maps, RoiStat& combined,
                                             const std::vector<std::string>& labels) {
    std::vector<RoiStat> components;
    components.reserve(labels.size());
    for (const std::string& label : labels) {
        const auto row = maps.find(label);
        if (row == maps.end()) return label;
        components.push_back(row->second);
    }
    combined = weighted_mean(components);
    return std::nullopt;
}

}  // namespace tracts
