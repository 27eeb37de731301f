/*
 * Loads the skeleton as its positive voxels, then reads the atlas and the subject at those voxels
 * alone. The skeleton therefore comes first, and its result goes into both later loads.
 */
#include "skeleton_index_loading.h"

#include "grid_extents.h"
#include "volume_loader.h"

SkeletonVoxels load_skeleton_voxels(const std::string& skeleton_path) {
    return index_skeleton_voxels(read_positive_voxels(skeleton_path));
}

AtlasRegions load_atlas_regions(const SkeletonVoxels& skeleton, const std::string& skeleton_path,
                                const std::string& atlas_path, const LabelTable& table) {
    OpenImage atlas(atlas_path);
    // This check must come before the read: the skeleton's storage indices point at the right
    // voxels only in a grid of the same extents.
    check_same_extents("atlas", atlas_path, atlas.extents(), "skeleton", skeleton_path,
                       extents_of(skeleton));
    return index_atlas_regions(skeleton, atlas.read_voxels_at(skeleton.voxels), table);
}

void check_subject_extents(const OpenImage& subject, const std::string& skeleton_path,
                           const VoxelGrid& skeleton_extents) {
    check_same_extents("subject image", subject.path(), subject.extents(), "skeleton",
                       skeleton_path, skeleton_extents);
}

std::vector<float> load_subject_samples(const std::string& subject_path,
                                        const std::string& skeleton_path,
                                        const SkeletonVoxels& skeleton) {
    OpenImage subject(subject_path);
    check_subject_extents(subject, skeleton_path, extents_of(skeleton));
    // One value per skeleton voxel, in the order of `skeleton.voxels`.
    return subject.read_voxels_at(skeleton.voxels);
}
