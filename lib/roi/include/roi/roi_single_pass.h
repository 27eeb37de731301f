#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/roi_stat.h"
#include "image/extents.h"
#include "image/geometry.h"
#include "image/sparse_volume.h"
#include "image/voxel_grid.h"
#include "roi/label_table.h"

struct SubjectRoiStats {
    RoiStat skeleton;              // the whole skeleton
    std::vector<RoiStat> regions;  // one per look-up entry, in look-up order
};

// What the averages need of the skeleton, which a cohort shares: its extents, its voxels and the
// order the averages add them in (x outermost, z innermost). It depends on the skeleton alone,
// so that subjects can be read at its voxels while the atlas still loads.
struct SkeletonVoxels {
    Extents extents;                   // the skeleton's
    std::optional<Geometry> geometry;  // the skeleton's, that the other images are compared with
    // Storage index of each voxel where the skeleton is > 0, ascending, so that a subject's
    // values are picked up in one forward sweep over its volume.
    std::vector<std::uint32_t> voxels;
    // The position in `voxels` of each skeleton voxel, in the order the averages add them.
    std::vector<std::uint32_t> visit_order;
};

// What the averages need of the atlas at the voxels of one SkeletonVoxels: the sum of the
// look-up entries whose value each atlas voxel holds.
struct AtlasRegions {
    // The skeleton voxels of region sum s, as positions in the skeleton's `voxels`, in the
    // order the sum adds them (the skeleton's `visit_order`): slot_voxels[slot_starts[s]] up to
    // slot_voxels[slot_starts[s + 1]]. A voxel in no region is in none.
    std::vector<std::uint32_t> slot_voxels;
    std::vector<std::size_t> slot_starts{0};  // n_slots + 1 of them
    std::size_t n_slots = 0;                  // entries with the same value share one sum
    std::vector<std::size_t> entry_slot;      // the sum of each look-up entry
};

// The skeleton's voxels, from its positive voxels.
SkeletonVoxels index_skeleton_voxels(const SparseVolume& skeleton);

// The skeleton's voxels, from the storage indices (ascending) of its positive voxels in a grid
// of `extents`.
SkeletonVoxels index_skeleton_voxels(const Extents& extents, std::vector<std::uint32_t> voxels);

// The region sums for the entries of `table`, from the atlas's `labels` at the skeleton's
// voxels, in the order of `skeleton.voxels`.
AtlasRegions index_atlas_regions(const SkeletonVoxels& skeleton, const std::vector<float>& labels,
                                 const LabelTable& table);

// Every average of a subject's table from the subject's values at the skeleton's voxels, in the
// order of `skeleton.voxels`: equal to the bit to one pass over the whole grids per region
// (average_skeleton_fa, and average_tract_fa for each entry), without their messages.
// `regions` must be those of the atlas at `skeleton`'s voxels.
SubjectRoiStats roi_stats_for_samples(const SkeletonVoxels& skeleton, const AtlasRegions& regions,
                                      const std::vector<float>& picked);
