#include "skeleton_index_loading.h"

#include "grid_extents.h"
#include "volume_loader.h"

SkeletonIndex load_skeleton_voxels(const std::string& skeleton_path) {
    return index_skeleton_voxels(read_positive_voxels(skeleton_path));
}

void load_atlas_regions(SkeletonIndex& index, const std::string& skeleton_path,
                        const std::string& atlas_path, const LabelTable& table) {
    const std::vector<float> labels =
        read_voxels_at(atlas_path, index.voxels, [&](const VoxelGrid& extents) {
            check_same_extents("atlas", atlas_path, extents, "skeleton", skeleton_path,
                               extents_of(index));
        });
    index_atlas_regions(index, labels, table);
}

void check_subject_extents(const std::string& subject_path, const VoxelGrid& extents,
                           const std::string& skeleton_path, const SkeletonIndex& index) {
    check_same_extents("subject image", subject_path, extents, "skeleton", skeleton_path,
                       extents_of(index));
}

std::vector<float> load_subject_samples(const std::string& subject_path,
                                        const std::string& skeleton_path,
                                        const SkeletonIndex& index) {
    return read_voxels_at(subject_path, index.voxels, [&](const VoxelGrid& extents) {
        check_subject_extents(subject_path, extents, skeleton_path, index);
    });
}
