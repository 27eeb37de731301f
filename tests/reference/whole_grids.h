#pragma once

// The averages from whole grids, for the tests and the benchmark: the programs never hold a
// whole image, so none of this is part of their libraries.

#include <iosfwd>
#include <string>
#include <vector>

#include "image/image_options.h"
#include "image/report.h"
#include "image/sparse_volume.h"
#include "image/voxel_grid.h"
#include "roi/label_table.h"
#include "roi/roi_single_pass.h"

// The first volume of the image at `path` as a grid: OpenImage, then read_all.
VoxelGrid read_reshape3D(const std::string& path, const ImageOptions& options,
                         ImageReport& warnings);

// The positive voxels of the image at `path`: OpenImage, then read_positive_voxels.
SparseVolume read_positive_voxels(const std::string& path, const ImageOptions& options,
                                  ImageReport& warnings);

// The skeleton's voxels worked out plainly from the whole skeleton: every voxel > 0 in storage
// order, visited as sorted by x, y and z.
SkeletonVoxels index_skeleton_voxels(const VoxelGrid& skeleton);

// A whole volume's values at the skeleton's voxels, in the order of `skeleton.voxels`.
std::vector<float> skeleton_values(const SkeletonVoxels& skeleton, const VoxelGrid& volume);

// A sparse volume's values at the skeleton's voxels, in the order of `skeleton.voxels`: +0
// stands for every voxel left out, which gives the same averages and regions. The volume must
// have the extents of the skeleton.
std::vector<float> skeleton_values(const SkeletonVoxels& skeleton, const SparseVolume& volume);

// What the averages need of a skeleton and an atlas of the same extents, for the entries of
// `table`: the skeleton's voxels as above, the atlas's regions by index_atlas_regions from the
// whole atlas.
struct WholeGridIndex {
    SkeletonVoxels skeleton;
    AtlasRegions regions;
};
WholeGridIndex index_skeleton(const VoxelGrid& skeleton, const VoxelGrid& atlas,
                              const LabelTable& table);

// roi_stats_for_samples of the subject's values at the skeleton's voxels.
SubjectRoiStats roi_stats_for_subject(const SkeletonVoxels& skeleton, const AtlasRegions& regions,
                                      const VoxelGrid& subject);

// index_skeleton, then roi_stats_for_subject.
SubjectRoiStats compute_roi_stats(const VoxelGrid& skeleton, const VoxelGrid& atlas,
                                  const VoxelGrid& subject, const LabelTable& table);

// Every average of the subject's table the reference way, one full pass over the grids per row:
// average_skeleton_fa, then average_tract_fa for each entry in look-up order, their messages
// on `warnings`. The grids must share the subject's extents.
SubjectRoiStats per_region_stats(const VoxelGrid& skeleton, const VoxelGrid& atlas,
                                 const VoxelGrid& subject, const LabelTable& table,
                                 std::ostream& warnings);
