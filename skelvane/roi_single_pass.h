#pragma once

#include <cstdint>
#include <vector>

#include "image/extents.h"
#include "image/sparse_volume.h"
#include "image/voxel_grid.h"
#include "label_table.h"
#include "roi_stat.h"

struct SubjectRoiStats {
    RoiStat skeleton;              // the whole skeleton
    std::vector<RoiStat> regions;  // one per look-up entry 1 .. n_labels - 1, in look-up order
};

// What the averages need of the skeleton and the atlas, which a cohort shares: the skeleton's
// voxels in the order the averages add them (x outermost, z innermost), and for each the sum
// of the look-up entries whose value its atlas voxel holds.
struct SkeletonIndex {
    Extents extents;  // the skeleton's
    // Storage index of each voxel where the skeleton is > 0, ascending, so that a subject's
    // values are picked up in one forward sweep over its volume.
    std::vector<std::uint32_t> voxels;
    // In the order the averages add them: the position in `voxels` of each skeleton voxel,
    // and its region sum, or -1 for none.
    std::vector<std::uint32_t> visit_order;
    std::vector<std::int32_t> slots;
    std::size_t n_slots = 0;              // entries with the same value share one sum
    std::vector<std::size_t> entry_slot;  // the sum of each look-up entry 1 .. n_labels - 1
};

// The index of a skeleton and an atlas of the same extents, for the entries of `table`.
SkeletonIndex index_skeleton(const VoxelGrid& skeleton, const VoxelGrid& atlas,
                             const LabelTable& table);

// The part of the index that depends on the skeleton alone: its extents, `voxels` and
// `visit_order`; no region sums yet. Enough to read a subject's values at the skeleton.
SkeletonIndex index_skeleton_voxels(const VoxelGrid& skeleton);
SkeletonIndex index_skeleton_voxels(const SparseVolume& skeleton);

// Completes an index of index_skeleton_voxels with the region sums for the entries of
// `table`, from the atlas's `labels` at the index's voxels (skeleton_values of the atlas).
// Leaves `voxels` and `visit_order` as they are, so that other threads may go on reading them
// meanwhile.
void index_atlas_regions(SkeletonIndex& index, const std::vector<float>& labels,
                         const LabelTable& table);

// A volume's values at the index's voxels, in the order of `index.voxels`. From a sparse
// volume, +0 stands for every voxel left out, which gives the same averages and regions. The
// volume must have the extents of the indexed skeleton.
std::vector<float> skeleton_values(const SkeletonIndex& index, const VoxelGrid& volume);
std::vector<float> skeleton_values(const SkeletonIndex& index, const SparseVolume& volume);

// Every average of a subject's table, equal to the bit to average_skeleton_fa and to
// average_tract_fa for each entry, without their messages. The subject must have the
// extents of the indexed skeleton.
SubjectRoiStats roi_stats_for_subject(const SkeletonIndex& index, const VoxelGrid& subject);

// The same from the subject's values at the index's voxels, in the order of `index.voxels`.
SubjectRoiStats roi_stats_for_samples(const SkeletonIndex& index, const std::vector<float>& picked);

// The same for one subject: index_skeleton, then roi_stats_for_subject.
SubjectRoiStats compute_roi_stats(const VoxelGrid& skeleton, const VoxelGrid& atlas,
                                  const VoxelGrid& subject, const LabelTable& table);
