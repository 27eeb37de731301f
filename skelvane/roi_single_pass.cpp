#include "roi_single_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace {

struct Sum {
    float sum = 0.0f;
    float n_voxels = 0.0f;
};

// Atlas values are matched by float equality, under which -0 equals +0; the bits of +0 stand
// for both. NaN equals nothing and is never looked up.
std::uint32_t match_key(float value) {
    const float canonical = value == 0.0f ? 0.0f : value;
    std::uint32_t bits;
    std::memcpy(&bits, &canonical, sizeof bits);
    return bits;
}

constexpr int block = 16;

bool any_positive(const float* values) {
    int positives = 0;
    for (int k = 0; k < block; ++k) positives += values[k] > 0.0f ? 1 : 0;
    return positives != 0;
}

// Storage order has x fastest, the averages add with z fastest. Skeletons are thin, so their
// voxels are gathered in one pass over the storage and then ranked in visiting order, instead
// of walking the grids with a large stride.
void index_skeleton_voxels(const VoxelGrid& skeleton, SkeletonIndex& index) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> ranked;  // visiting rank, position
    const std::uint64_t ny = static_cast<std::uint64_t>(skeleton.ny);
    const std::uint64_t nz = static_cast<std::uint64_t>(skeleton.nz);
    const int nx = skeleton.nx;
    std::size_t row = 0;
    for (int z = 0; z < skeleton.nz; ++z) {
        for (int y = 0; y < skeleton.ny; ++y, row += static_cast<std::size_t>(nx)) {
            const float* mask = skeleton.values.data() + row;
            for (int x0 = 0; x0 < nx; x0 += block) {
                const int x_end = std::min(nx, x0 + block);
                // Most blocks hold no skeleton voxel; testing a whole block at once needs no
                // branch per voxel.
                if (x_end - x0 == block && !any_positive(mask + x0)) continue;
                for (int x = x0; x < x_end; ++x) {
                    if (!(mask[x] > 0.0f)) continue;
                    const std::uint64_t rank =
                        (static_cast<std::uint64_t>(x) * ny + static_cast<std::uint64_t>(y)) * nz +
                        static_cast<std::uint64_t>(z);
                    ranked.emplace_back(rank, static_cast<std::uint32_t>(index.voxels.size()));
                    index.voxels.push_back(static_cast<std::uint32_t>(row + x));
                }
            }
        }
    }
    std::sort(ranked.begin(), ranked.end());
    index.visit_order.reserve(ranked.size());
    for (const auto& voxel : ranked) index.visit_order.push_back(voxel.second);
}

RoiStat finish(const Sum& sum) { return RoiStat{sum.sum / sum.n_voxels, sum.n_voxels}; }

}  // namespace

SkeletonIndex index_skeleton(const VoxelGrid& skeleton, const VoxelGrid& atlas,
                             const LabelTable& table) {
    SkeletonIndex index;
    index.nx = skeleton.nx;
    index.ny = skeleton.ny;
    index.nz = skeleton.nz;

    std::unordered_map<std::uint32_t, std::size_t> slot_of_key;
    for (int k = 1; k < table.n_labels(); ++k) {
        const std::uint32_t key = match_key(static_cast<float>(table.values[k]));
        index.entry_slot.push_back(slot_of_key.emplace(key, slot_of_key.size()).first->second);
    }
    index.n_slots = slot_of_key.size();

    index_skeleton_voxels(skeleton, index);
    index.slots.reserve(index.visit_order.size());
    for (const std::uint32_t position : index.visit_order) {
        const float label = atlas.values[index.voxels[position]];
        const auto slot =
            std::isnan(label) ? slot_of_key.end() : slot_of_key.find(match_key(label));
        index.slots.push_back(slot == slot_of_key.end() ? -1
                                                        : static_cast<std::int32_t>(slot->second));
    }
    return index;
}

SubjectRoiStats roi_stats_for_subject(const SkeletonIndex& index, const VoxelGrid& subject) {
    // The subject's skeleton values in one forward sweep, then added in visiting order from
    // that small array rather than from all over the volume.
    std::vector<float> picked(index.voxels.size());
    for (std::size_t j = 0; j < index.voxels.size(); ++j) {
        picked[j] = subject.values[index.voxels[j]];
    }
    return roi_stats_for_samples(index, picked);
}

SubjectRoiStats roi_stats_for_samples(const SkeletonIndex& index,
                                      const std::vector<float>& picked) {
    Sum whole;
    std::vector<Sum> slots(index.n_slots);
    for (std::size_t k = 0; k < index.visit_order.size(); ++k) {
        const float value = picked[index.visit_order[k]];
        if (!(value > 0.0f)) continue;
        whole.sum += value;
        whole.n_voxels += 1.0f;
        if (index.slots[k] < 0) continue;
        Sum& region = slots[static_cast<std::size_t>(index.slots[k])];
        region.sum += value;
        region.n_voxels += 1.0f;
    }

    SubjectRoiStats stats;
    stats.skeleton = finish(whole);
    for (const std::size_t slot : index.entry_slot) stats.regions.push_back(finish(slots[slot]));
    return stats;
}

SubjectRoiStats compute_roi_stats(const VoxelGrid& skeleton, const VoxelGrid& atlas,
                                  const VoxelGrid& subject, const LabelTable& table) {
    return roi_stats_for_subject(index_skeleton(skeleton, atlas, table), subject);
}
