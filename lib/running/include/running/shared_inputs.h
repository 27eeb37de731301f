#pragma once

#include <string>

#include "image/extents.h"
#include "image/image_options.h"
#include "roi/label_table.h"
#include "roi/roi_single_pass.h"
#include "roi/skeleton_index_loading.h"
#include "tracts/combined_layout.h"

// What every subject of a cohort is measured against that is known before any image is read.
struct SharedInputs {
    LabelTable table;
    const CombinedLayout* layout = nullptr;  // of every subject's combined table, from `table`
    std::string skeleton_path;
    std::string atlas_path;
    ImageOptions image_options;  // how every image of the cohort is opened
    // An atlas or subject of other geometry than the skeleton's is warned of, not refused.
    bool ignore_geometry = false;
};

inline GeometryMismatch geometry_mismatch(const SharedInputs& inputs) {
    return inputs.ignore_geometry ? GeometryMismatch::warn : GeometryMismatch::refuse;
}

// The skeleton and the atlas of a cohort, loaded once before any subject is read.
struct SharedImages {
    SkeletonVoxels skeleton;  // with the skeleton's extents and geometry
    AtlasRegions regions;     // the atlas's at the skeleton's voxels
};

// Loads the images of `inputs` as skelvane_exe loads them, without its console lines: the
// skeleton for its positive voxels, then the atlas at those voxels alone, its extents checked
// against the skeleton's before its data are read. An atlas of other geometry is refused
// (unless inputs.ignore_geometry) before the skeleton's data are read. Throws RunError with the
// failure's one line; the atlas is not read once the skeleton failed. The image library's lines
// about both go to `warnings` (each ended by a line feed), also when the load fails; the atlas's
// verdict goes to `atlas_geometry`.
SharedImages load_shared_images(const SharedInputs& inputs, std::string& warnings,
                                GeometryVerdict& atlas_geometry);
