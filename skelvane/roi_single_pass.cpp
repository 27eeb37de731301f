#include "roi_single_pass.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>

namespace {

struct QualifyingVoxel {
    std::uint64_t visit_rank;  // position in the x-outer, z-inner visiting order
    float value;               // the subject's value
    float atlas;
};

struct Sum {
    float sum = 0.0f;
    float n_voxels = 0.0f;
};

// Atlas values are matched by float equality, under which -0 equals +0; the bits of +0 stand
// for both. NaN equals nothing and never gets here.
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

// Storage order has x fastest, the averages add with z fastest. Only skeleton voxels where
// the subject is positive can enter any average, so they are gathered in one pass over the
// storage and then put in visiting order, instead of walking the grids with a large stride.
std::vector<QualifyingVoxel> gather_in_visit_order(const VoxelGrid& skeleton,
                                                   const VoxelGrid& atlas,
                                                   const VoxelGrid& subject) {
    std::vector<QualifyingVoxel> voxels;
    const std::uint64_t ny = static_cast<std::uint64_t>(subject.ny);
    const std::uint64_t nz = static_cast<std::uint64_t>(subject.nz);
    const int nx = subject.nx;
    std::size_t row = 0;
    for (int z = 0; z < subject.nz; ++z) {
        for (int y = 0; y < subject.ny; ++y, row += static_cast<std::size_t>(nx)) {
            const float* mask = skeleton.values.data() + row;
            const float* fa = subject.values.data() + row;
            const float* labels = atlas.values.data() + row;
            for (int x0 = 0; x0 < nx; x0 += block) {
                const int x_end = std::min(nx, x0 + block);
                // Skeletons are thin: most blocks hold no skeleton voxel, and testing a whole
                // block at once needs no branch per voxel.
                if (x_end - x0 == block && !any_positive(mask + x0)) continue;
                for (int x = x0; x < x_end; ++x) {
                    if (mask[x] > 0.0f && fa[x] > 0.0f) {
                        const std::uint64_t rank =
                            (static_cast<std::uint64_t>(x) * ny + static_cast<std::uint64_t>(y)) *
                                nz +
                            static_cast<std::uint64_t>(z);
                        voxels.push_back({rank, fa[x], labels[x]});
                    }
                }
            }
        }
    }
    std::sort(voxels.begin(), voxels.end(), [](const QualifyingVoxel& a, const QualifyingVoxel& b) {
        return a.visit_rank < b.visit_rank;
    });
    return voxels;
}

RoiStat finish(const Sum& sum) { return RoiStat{sum.sum / sum.n_voxels, sum.n_voxels}; }

}  // namespace

SubjectRoiStats compute_roi_stats(const VoxelGrid& skeleton, const VoxelGrid& atlas,
                                  const VoxelGrid& subject, const LabelTable& table) {
    // Entries with the same value (as a float) share one sum.
    std::unordered_map<std::uint32_t, std::size_t> slot_of_key;
    std::vector<std::size_t> entry_slot;
    for (int k = 1; k < table.n_labels(); ++k) {
        const std::uint32_t key = match_key(static_cast<float>(table.values[k]));
        const auto inserted = slot_of_key.emplace(key, slot_of_key.size());
        entry_slot.push_back(inserted.first->second);
    }

    Sum whole;
    std::vector<Sum> slots(slot_of_key.size());
    for (const QualifyingVoxel& voxel : gather_in_visit_order(skeleton, atlas, subject)) {
        whole.sum += voxel.value;
        whole.n_voxels += 1.0f;
        if (std::isnan(voxel.atlas)) continue;
        const auto slot = slot_of_key.find(match_key(voxel.atlas));
        if (slot == slot_of_key.end()) continue;
        Sum& region = slots[slot->second];
        region.sum += voxel.value;
        region.n_voxels += 1.0f;
    }

    SubjectRoiStats stats;
    stats.skeleton = finish(whole);
    for (const std::size_t slot : entry_slot) stats.regions.push_back(finish(slots[slot]));
    return stats;
}
