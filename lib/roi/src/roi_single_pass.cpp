#include "roi/roi_single_pass.h"

#include <algorithm>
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
// costs no division per voxel, and are found that way twice rather than kept.
template <typename Take>
void for_each_column(const SkeletonVoxels& index, const Take& take) {
    const std::uint64_t nx = static_cast<std::uint64_t>(index.extents.nx);
    const std::uint64_t ny = static_cast<std::uint64_t>(index.extents.ny);
    std::uint64_t row_start = 0;  // the storage index of the row's first voxel
    std::uint64_t y = 0;
    for (std::size_t position = 0; position < index.voxels.size(); ++position) {
        const std::uint64_t voxel = index.voxels[position];
        while (voxel >= row_start + nx) {
            row_start += nx;
            if (++y == ny) y = 0;
        }
        take(position, static_cast<std::uint32_t>((voxel - row_start) * ny + y));
    }
}

void rank_in_visiting_order(SkeletonVoxels& index) {
    const std::size_t columns =
        static_cast<std::size_t>(index.extents.nx) * static_cast<std::size_t>(index.extents.ny);
    std::vector<std::uint32_t> starts(columns + 1, 0);
    for_each_column(index, [&](std::size_t, std::uint32_t column) { ++starts[column + 1]; });
    for (std::size_t c = 1; c < starts.size(); ++c) starts[c] += starts[c - 1];
    index.visit_order.resize(index.voxels.size());
    for_each_column(index, [&](std::size_t position, std::uint32_t column) {
        index.visit_order[starts[column]++] = static_cast<std::uint32_t>(position);
    });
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

namespace {

constexpr std::uint32_t no_slot = std::numeric_limits<std::uint32_t>::max();

// The sum that an atlas value belongs to: that of the look-up entries whose values, as floats,
// equal it. Those values are whole numbers, commonly a few dozen apart, so a table over the
// span from the smallest to the largest, indexed by the whole number a voxel holds, finds any
// voxel's sum in one load where a hash map costs a hash and a probe; values spread wider than
// such a table allows are looked up in the map.
class SlotOfValue {
  public:
    explicit SlotOfValue(const std::vector<std::int32_t>& values) {
        for (const std::int32_t value : values) {
            const std::uint32_t key = match_key(static_cast<float>(value));
            entry_slot_.push_back(slot_of_key_.emplace(key, slot_of_key_.size()).first->second);
        }
        if (values.empty()) return;
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        // Whole numbers as floats, so exactly what they are as 64-bit integers.
        lowest_ = static_cast<float>(*low);
        highest_ = static_cast<float>(*high);
        const auto span = static_cast<std::int64_t>(highest_) - static_cast<std::int64_t>(lowest_);
        if (span >= most_in_table) return;
        by_whole_number_.assign(static_cast<std::size_t>(span) + 1, no_slot);
        for (std::size_t k = 0; k < values.size(); ++k) {
            by_whole_number_[offset(static_cast<float>(values[k]))] =
                static_cast<std::uint32_t>(entry_slot_[k]);
        }
    }

    std::size_t slot_count() const { return slot_of_key_.size(); }
    const std::vector<std::size_t>& entry_slots() const { return entry_slot_; }

    // The slot of the sum `value` belongs to, or no_slot.
    std::uint32_t find(float value) const {
        if (by_whole_number_.empty()) {
            if (std::isnan(value)) return no_slot;
            const auto found = slot_of_key_.find(match_key(value));
            return found == slot_of_key_.end() ? no_slot
                                               : static_cast<std::uint32_t>(found->second);
        }
        // NaN fails both comparisons; -0 is the whole number 0, as it equals +0.
        if (!(value >= lowest_ && value <= highest_)) return no_slot;
        if (static_cast<float>(static_cast<std::int64_t>(value)) != value) return no_slot;
        return by_whole_number_[offset(value)];
    }

  private:
    static constexpr std::int64_t most_in_table = std::int64_t{1} << 16;

    std::size_t offset(float whole) const {
        return static_cast<std::size_t>(static_cast<std::int64_t>(whole) -
                                        static_cast<std::int64_t>(lowest_));
    }

    std::unordered_map<std::uint32_t, std::size_t> slot_of_key_;
    std::vector<std::size_t> entry_slot_;
    float lowest_ = 0.0f;
    float highest_ = 0.0f;
    std::vector<std::uint32_t> by_whole_number_;
};

// The regions' voxels from the slot of each skeleton voxel, in the order of `skeleton.voxels`.
// Each voxel's slot is found in that order, so that the atlas's values are read in one forward
// sweep; the slots are then taken in the visiting order from an array that, of 16-bit slots
// where the sums are fewer than 65535, stays in the core's cache where the values would not.
template <typename Slot>
void gather_region_voxels(const SkeletonVoxels& skeleton, const std::vector<float>& labels,
                          const SlotOfValue& slot_of_value, AtlasRegions& regions) {
    constexpr Slot none = std::numeric_limits<Slot>::max();
    std::vector<Slot> slot_of_voxel(labels.size());
    std::vector<std::size_t> counts(regions.n_slots, 0);
    for (std::size_t position = 0; position < labels.size(); ++position) {
        const std::uint32_t slot = slot_of_value.find(labels[position]);
        if (slot == no_slot) {
            slot_of_voxel[position] = none;
            continue;
        }
        slot_of_voxel[position] = static_cast<Slot>(slot);
        ++counts[slot];
    }
    regions.slot_starts.assign(regions.n_slots + 1, 0);
    for (std::size_t s = 0; s < regions.n_slots; ++s) {
        regions.slot_starts[s + 1] = regions.slot_starts[s] + counts[s];
    }
    regions.slot_voxels.resize(regions.slot_starts.back());
    std::vector<std::size_t> next(regions.slot_starts.begin(), regions.slot_starts.end() - 1);
    for (const std::uint32_t position : skeleton.visit_order) {
        const Slot slot = slot_of_voxel[position];
        if (slot != none) regions.slot_voxels[next[slot]++] = position;
    }
}

}  // namespace

AtlasRegions index_atlas_regions(const SkeletonVoxels& skeleton, const std::vector<float>& labels,
                                 const LabelTable& table) {
    const SlotOfValue slot_of_value(table.values);
    AtlasRegions regions;
    regions.entry_slot = slot_of_value.entry_slots();
    regions.n_slots = slot_of_value.slot_count();
    if (regions.n_slots < std::numeric_limits<std::uint16_t>::max()) {
        gather_region_voxels<std::uint16_t>(skeleton, labels, slot_of_value, regions);
    } else {
        gather_region_voxels<std::uint32_t>(skeleton, labels, slot_of_value, regions);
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
