#include "roi/roi_single_pass.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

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

void gather_skeleton_voxels(const SparseVolume& skeleton, SkeletonVoxels& index) {
    index.voxels.reserve(skeleton.values.size());
    for (std::size_t word = 0; word < skeleton.present.size(); ++word) {
        for (std::uint64_t bits = skeleton.present[word]; bits != 0; bits &= bits - 1) {
            const auto bit = static_cast<std::uint32_t>(__builtin_ctzll(bits));
            index.voxels.push_back(static_cast<std::uint32_t>(word * 64) + bit);
        }
    }
}

// The positions of `order` stably sorted by the coordinate `coordinate_of` gives each, which
// is below `extent`: one counting pass.
template <typename Coordinate>
std::vector<std::uint32_t> stable_sort_by(const std::vector<std::uint32_t>& order,
                                          std::uint32_t extent, const Coordinate& coordinate_of) {
    std::vector<std::uint32_t> starts(static_cast<std::size_t>(extent) + 1, 0);
    for (const std::uint32_t position : order) ++starts[coordinate_of(position) + 1];
    for (std::size_t c = 1; c < starts.size(); ++c) starts[c] += starts[c - 1];
    std::vector<std::uint32_t> sorted(order.size());
    for (const std::uint32_t position : order) sorted[starts[coordinate_of(position)]++] = position;
    return sorted;
}

// Storage order has x fastest, the averages add with z fastest. The gathered voxels are in
// storage order, that is sorted by (z, y, x); sorted stably by y and then by x, they come in
// the visiting order (x, y, z), without walking the grids with a large stride.
void rank_in_visiting_order(SkeletonVoxels& index) {
    const std::uint32_t nx = static_cast<std::uint32_t>(index.extents.nx);
    const std::uint32_t ny = static_cast<std::uint32_t>(index.extents.ny);
    std::vector<std::uint32_t> storage_order(index.voxels.size());
    for (std::size_t position = 0; position < storage_order.size(); ++position) {
        storage_order[position] = static_cast<std::uint32_t>(position);
    }
    const std::vector<std::uint32_t> by_y =
        stable_sort_by(storage_order, ny,
                       [&](std::uint32_t position) { return index.voxels[position] / nx % ny; });
    index.visit_order = stable_sort_by(
        by_y, nx, [&](std::uint32_t position) { return index.voxels[position] % nx; });
}

template <typename Volume>
SkeletonVoxels index_voxels_of(const Volume& skeleton) {
    SkeletonVoxels index;
    index.extents = skeleton.extents;
    gather_skeleton_voxels(skeleton, index);
    rank_in_visiting_order(index);
    return index;
}

RoiStat finish(const Sum& sum) { return RoiStat{sum.sum / sum.n_voxels, sum.n_voxels}; }

}  // namespace

SkeletonVoxels index_skeleton_voxels(const SparseVolume& skeleton) {
    return index_voxels_of(skeleton);
}

AtlasRegions index_atlas_regions(const SkeletonVoxels& skeleton, const std::vector<float>& labels,
                                 const LabelTable& table) {
    AtlasRegions regions;
    std::unordered_map<std::uint32_t, std::size_t> slot_of_key;
    for (const std::int32_t value : table.values) {
        const std::uint32_t key = match_key(static_cast<float>(value));
        regions.entry_slot.push_back(slot_of_key.emplace(key, slot_of_key.size()).first->second);
    }
    regions.n_slots = slot_of_key.size();

    // The voxels of each sum are gathered in the visiting order by one counting pass: the sum
    // of each, then where each sum's voxels begin, then the voxels.
    constexpr std::size_t no_slot = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> slot_at(skeleton.visit_order.size(), no_slot);
    std::vector<std::size_t> counts(regions.n_slots, 0);
    for (std::size_t k = 0; k < skeleton.visit_order.size(); ++k) {
        const float label = labels[skeleton.visit_order[k]];
        const auto slot =
            std::isnan(label) ? slot_of_key.end() : slot_of_key.find(match_key(label));
        if (slot == slot_of_key.end()) continue;
        slot_at[k] = slot->second;
        ++counts[slot->second];
    }
    regions.slot_starts.assign(regions.n_slots + 1, 0);
    for (std::size_t s = 0; s < regions.n_slots; ++s) {
        regions.slot_starts[s + 1] = regions.slot_starts[s] + counts[s];
    }
    regions.slot_voxels.resize(regions.slot_starts.back());
    std::vector<std::size_t> next(regions.slot_starts.begin(), regions.slot_starts.end() - 1);
    for (std::size_t k = 0; k < skeleton.visit_order.size(); ++k) {
        if (slot_at[k] != no_slot) regions.slot_voxels[next[slot_at[k]]++] = skeleton.visit_order[k];
    }
    return regions;
}

std::vector<float> skeleton_values(const SkeletonVoxels& skeleton, const SparseVolume& volume) {
    std::vector<float> picked(skeleton.voxels.size(), 0.0f);
    pick_present_values(volume, skeleton.voxels, std::numeric_limits<std::size_t>::max(), picked);
    return picked;
}

namespace {

// The sum of the values > 0 among picked[positions[0]], picked[positions[1]], ... in that order.
// One sum at a time keeps it in registers: each voxel costs one addition, not a store and a
// load of its region's sum.
Sum sum_in_order(const std::vector<float>& picked, const std::uint32_t* positions,
                 std::size_t count) {
    Sum sum;
    for (std::size_t k = 0; k < count; ++k) {
        const float value = picked[positions[k]];
        if (!(value > 0.0f)) continue;
        sum.sum += value;
        sum.n_voxels += 1.0f;
    }
    return sum;
}

}  // namespace

SubjectRoiStats roi_stats_for_samples(const SkeletonVoxels& skeleton, const AtlasRegions& regions,
                                      const std::vector<float>& picked) {
    std::vector<Sum> slots(regions.n_slots);
    for (std::size_t s = 0; s < regions.n_slots; ++s) {
        slots[s] = sum_in_order(picked, regions.slot_voxels.data() + regions.slot_starts[s],
                                regions.slot_starts[s + 1] - regions.slot_starts[s]);
    }
    SubjectRoiStats stats;
    stats.skeleton =
        finish(sum_in_order(picked, skeleton.visit_order.data(), skeleton.visit_order.size()));
    for (const std::size_t slot : regions.entry_slot) stats.regions.push_back(finish(slots[slot]));
    return stats;
}
