/*
 * Works out region averages from grids held whole, in two ways that can be compared.
 * compute_roi_stats lists the skeleton's voxels, derives the atlas regions from the atlas values
 * there and hands the subject's values at the same voxels to roi_stats_for_samples.
 * per_region_stats instead scans the full grids once per row. The sampled route rests on one
 * shared order: each list of picked values runs parallel to the skeleton's `voxels`.
 */
#include "whole_grids.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <tuple>

#include "image/volume_loader.h"
#include "roi_averaging.h"

VoxelGrid read_reshape3D(const std::string& path, const ImageOptions& options,
                         ImageReport& warnings) {
    return OpenImage(path, options, warnings).read_all();
}

SparseVolume read_positive_voxels(const std::string& path, const ImageOptions& options,
                                  ImageReport& warnings) {
    return OpenImage(path, options, warnings).read_positive_voxels();
}

SkeletonVoxels index_skeleton_voxels(const VoxelGrid& skeleton) {
    SkeletonVoxels index;
    index.extents = skeleton.extents;
    for (std::size_t voxel = 0; voxel < skeleton.values.size(); ++voxel) {
        // NaN fails this comparison and is left out like zeros and negatives.
        if (skeleton.values[voxel] > 0.0f)
            index.voxels.push_back(static_cast<std::uint32_t>(voxel));
    }
    // Holds positions in `voxels`, not voxel indices, so that it can also address values picked in
    // that order.
    index.visit_order.resize(index.voxels.size());
    std::iota(index.visit_order.begin(), index.visit_order.end(), 0u);
    // Undoes the storage order, in which x runs fastest. With nx = 4 and ny = 3, voxel 17 gives x
    // = 17 % 4 = 1, y = 4 % 3 = 1 and z = 4 / 3 = 1.
    const auto coordinates = [&](std::uint32_t position) {
        const std::size_t voxel = index.voxels[position];
        const std::size_t nx = static_cast<std::size_t>(skeleton.extents.nx);
        const std::size_t ny = static_cast<std::size_t>(skeleton.extents.ny);
        return std::make_tuple(voxel % nx, voxel / nx % ny, voxel / nx / ny);
    };
    // Sorting by x, then y, then z matches the nested loops of the reference averages;
    // single-precision sums depend on the order of adding. In a 4 x 3 x 2 grid, voxels {1, 4, 12}
    // are visited as {2, 1, 0}. No two voxels share coordinates, so ties cannot arise.
    std::sort(index.visit_order.begin(), index.visit_order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return coordinates(a) < coordinates(b); });
    return index;
}

std::vector<float> skeleton_values(const SkeletonVoxels& skeleton, const VoxelGrid& volume) {
    std::vector<float> picked;
    picked.reserve(skeleton.voxels.size());
    // The volume must have the skeleton's extents, since the indices are used on it unchecked.
    for (const std::uint32_t voxel : skeleton.voxels) picked.push_back(volume.values[voxel]);
    return picked;
}

std::vector<float> skeleton_values(const SkeletonVoxels& skeleton, const SparseVolume& volume) {
    // Full size and +0 from the start, so a position that receives no value already holds its
    // answer.
    std::vector<float> picked(skeleton.voxels.size(), 0.0f);
    pick_present_values(volume, skeleton.voxels, std::numeric_limits<std::size_t>::max(), picked);
    return picked;
}

WholeGridIndex index_skeleton(const VoxelGrid& skeleton, const VoxelGrid& atlas,
                              const LabelTable& table) {
    WholeGridIndex index;
    index.skeleton = index_skeleton_voxels(skeleton);
    // The skeleton must be indexed first: the atlas is sampled at its voxels.
    index.regions =
        index_atlas_regions(index.skeleton, skeleton_values(index.skeleton, atlas), table);
    return index;
}

SubjectRoiStats roi_stats_for_subject(const SkeletonVoxels& skeleton, const AtlasRegions& regions,
                                      const VoxelGrid& subject) {
    return roi_stats_for_samples(skeleton, regions, skeleton_values(skeleton, subject));
}

SubjectRoiStats compute_roi_stats(const VoxelGrid& skeleton, const VoxelGrid& atlas,
                                  const VoxelGrid& subject, const LabelTable& table) {
    const WholeGridIndex index = index_skeleton(skeleton, atlas, table);
    return roi_stats_for_subject(index.skeleton, index.regions, subject);
}

SubjectRoiStats per_region_stats(const VoxelGrid& skeleton, const VoxelGrid& atlas,
                                 const VoxelGrid& subject, const LabelTable& table,
                                 std::ostream& warnings) {
    // The subject's extents drive every pass, and the other grids are read at the same indices.
    const int nx = subject.extents.nx, ny = subject.extents.ny, nz = subject.extents.nz;
    SubjectRoiStats stats;
    stats.skeleton = average_skeleton_fa(skeleton, subject, nx, ny, nz, warnings);
    // A value listed twice gets two rows and two passes; an empty table leaves just the skeleton's
    // row.
    for (const std::int32_t value : table.values) {
        stats.regions.push_back(
            average_tract_fa(value, atlas, skeleton, subject, nx, ny, nz, warnings));
    }
    return stats;
}
