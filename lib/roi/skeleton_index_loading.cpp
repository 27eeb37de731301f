/*
 * Reads images down to the few values the averages need. The skeleton is loaded first, because its
 * positive voxels become the list of storage indices at which the atlas and the subjects are then
 * sampled. From there on values are paired by their position in that list, not by coordinates.
 */
#include "roi/skeleton_index_loading.h"

#include "image/grid_extents.h"
#include "image/volume_loader.h"

SkeletonVoxels load_skeleton_voxels(const std::string& skeleton_path, const ImageOptions& options,
                                    std::ostream& warnings) {
    return index_skeleton_voxels(read_positive_voxels(skeleton_path, options, warnings));
}

AtlasRegions load_atlas_regions(const SkeletonVoxels& skeleton, const std::string& skeleton_path,
                                const std::string& atlas_path, const LabelTable& table,
                                const ImageOptions& options, std::ostream& warnings) {
    OpenImage atlas(atlas_path, options, warnings);
    // Must precede the read: a storage index only names the same voxel in grids of equal extents.
    // Index 25 is x=5, y=2 when nx is 10, but x=5, y=1 when nx is 20.
    check_same_extents("atlas", atlas_path, atlas.extents(), "skeleton", skeleton_path,
                       skeleton.extents);
    return index_atlas_regions(skeleton, atlas.read_voxels_at(skeleton.voxels), table);
}

void check_subject_extents(const OpenImage& subject, const std::string& skeleton_path,
                           const Extents& skeleton_extents) {
    check_same_extents("subject image", subject.path(), subject.extents(), "skeleton",
                       skeleton_path, skeleton_extents);
}

std::vector<float> load_subject_samples(const std::string& subject_path,
                                        const std::string& skeleton_path,
                                        const SkeletonVoxels& skeleton, const ImageOptions& options,
                                        std::ostream& warnings) {
    OpenImage subject(subject_path, options, warnings);
    check_subject_extents(subject, skeleton_path, skeleton.extents);
    return subject.read_voxels_at(skeleton.voxels);
}
