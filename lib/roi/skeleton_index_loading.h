#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "image/extents.h"
#include "image/image_options.h"
#include "image/volume_loader.h"
#include "roi/label_table.h"
#include "roi/roi_single_pass.h"

// How both programs read their images for the averages, none of them held as a whole grid.
// Each fails as the volume loader fails, and writes the loader's warnings to `warnings`.

// The skeleton's voxels (index_skeleton_voxels), from its positive voxels read piece by piece.
SkeletonVoxels load_skeleton_voxels(const std::string& skeleton_path, const ImageOptions& options,
                                    std::ostream& warnings);

// The atlas's regions at the skeleton's voxels (index_atlas_regions), from the atlas read at
// those voxels alone. An atlas whose extents differ from the skeleton's is refused before its
// data are read.
AtlasRegions load_atlas_regions(const SkeletonVoxels& skeleton, const std::string& skeleton_path,
                                const std::string& atlas_path, const LabelTable& table,
                                const ImageOptions& options, std::ostream& warnings);

// Throws RunError naming both images unless the opened subject image has the extents of the
// skeleton, `skeleton_extents`; its data are not read.
void check_subject_extents(const OpenImage& subject, const std::string& skeleton_path,
                           const Extents& skeleton_extents);

// A subject's values at the skeleton's voxels, in the order of `skeleton.voxels`, read without
// holding its volume; other extents are refused before its data are read.
std::vector<float> load_subject_samples(const std::string& subject_path,
                                        const std::string& skeleton_path,
                                        const SkeletonVoxels& skeleton, const ImageOptions& options,
                                        std::ostream& warnings);
