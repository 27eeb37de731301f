#include "roi/roi_single_pass.h"

#include <cmath>
#include <cstring>
#include <limits>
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

// A sparse volume holds one value per present voxel, so the voxels fill a vector of its values'
// length, written through a plain pointer.
std::vector<std::uint32_t> present_voxels(const SparseVolume& volume) {
    std::vector<std::uint32_t> voxels(volume.values.size());
    std::uint32_t* into = voxels.data();
    std::uint32_t* const end = into + voxels.size();
    for (std::size_t word = 0; word < volume.present.size() && into != end; ++word) {
        for (std::uint64_t bits = volume.present[word]; bits != 0 && into != end;
             bits &= bits - 1) {
            const auto bit = static_cast<std::uint32_t>(__builtin_ctzll(bits));
            *into++ = static_cast<std::uint32_t>(word * 64) + bit;
        }
    }
    voxels.resize(static_cast<std::size_t>(into - voxels.data()));
    return voxels;
}

// Storage order has x fastest, the averages add with z fastest. The gathered voxels are in
// storage order, that is sorted by (z, y, x); sorted stably by their column (x, y), they come in
// the visiting order (x, y, z): one counting pass over the columns, without walking the grids
// with a large stride. The columns come from walking the ascending voxels row by row, which
// costs no division per voxel.
void rank_in_visiting_order(SkeletonVoxels& index) {
    const std::uint64_t nx = static_cast<std::uint64_t>(index.extents.nx);
    const std::uint64_t ny = static_cast<std::uint64_t>(index.extents.ny);
    const std::size_t n = index.voxels.size();
    std::vector<std::uint32_t> column(n);  // x * ny + y
    std::uint64_t row_start = 0;           // the storage index of the row's first voxel
    std::uint64_t y = 0;
    for (std::size_t position = 0; position < n; ++position) {
        const std::uint64_t voxel = index.voxels[position];
        while (voxel >= row_start + nx) {
            row_start += nx;
            if (++y == ny) y = 0;
        }
        column[position] = static_cast<std::uint32_t>((voxel - row_start) * ny + y);
    }
    std::vector<std::uint32_t> starts(static_cast<std::size_t>(nx * ny) + 1, 0);
    for (const std::uint32_t c : column) ++starts[c + 1];
    for (std::size_t c = 1; c < starts.size(); ++c) starts[c] += starts[c - 1];
    index.visit_order.assign(n, 0);
    for (std::size_t position = 0; position < n; ++position) {
        index.visit_order[starts[column[position]]++] = static_cast<std::uint32_t>(position);
    }
}

RoiStat finish(const Sum& sum) { return RoiStat{sum.sum / sum.n_voxels, sum.n_voxels}; }

}  // namespace

SkeletonVoxels index_skeleton_voxels(const SparseVolume& skeleton) {
    return index_skeleton_voxels(skeleton.extents, present_voxels(skeleton));
}

SkeletonVoxels index_skeleton_voxels(const Extents& extents, std::vector<std::uint32_t> voxels) {
    SkeletonVoxels index;
    index.extents = extents;
    index.voxels = std::move(voxels);
    rank_in_visiting_order(index);
    return index;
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
    constexpr std::uint32_t no_slot = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> slot_at(skeleton.visit_order.size(), no_slot);
    std::vector<std::size_t> counts(regions.n_slots, 0);
    for (std::size_t k = 0; k < skeleton.visit_order.size(); ++k) {
        const float label = labels[skeleton.visit_order[k]];
        if (std::isnan(label)) continue;
        const auto slot = slot_of_key.find(match_key(label));
        if (slot == slot_of_key.end()) continue;
        slot_at[k] = static_cast<std::uint32_t>(slot->second);
        ++counts[slot->second];
    }
    regions.slot_starts.assign(regions.n_slots + 1, 0);
    for (std::size_t s = 0; s < regions.n_slots; ++s) {
        regions.slot_starts[s + 1] = regions.slot_starts[s] + counts[s];
    }
    regions.slot_voxels.resize(regions.slot_starts.back());
    std::vector<std::size_t> next(regions.slot_starts.begin(), regions.slot_starts.end() - 1);
    for (std::size_t k = 0; k < skeleton.visit_order.size(); ++k) {
        if (slot_at[k] != no_slot)
            regions.slot_voxels[next[slot_at[k]]++] = skeleton.visit_order[k];
    }
    return regions;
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
