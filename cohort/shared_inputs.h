#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "label_table.h"
#include "roi_single_pass.h"
#include "voxel_grid.h"

// What every subject of a cohort is measured against: read once and then only read. Once
// both images have loaded, the index holds all that the averages need of them, and the two
// grids keep only their extents.
struct SharedInputs {
    LabelTable table;
    std::string skeleton_path;
    VoxelGrid skeleton;
    VoxelGrid atlas;
    SkeletonIndex index;
};

// The shared images while they load on two worker threads, beside the first subjects, so
// that a short cohort does not wait for them one after the other before any subject starts.
struct SharedLoad {
    SharedInputs inputs;
    std::string atlas_path;
    std::mutex mutex;
    std::condition_variable settled;
    int images_settled = 0;  // of two
    std::string error;       // the first failure, one line; empty while there is none
};

enum class SharedImage { skeleton, atlas };

// Loads one shared image as skelvane_exe loads it, without its console lines; once both have
// loaded, checks that the atlas's extents are the skeleton's and indexes them. Records a
// failure in `load.error` instead of throwing.
void load_shared_image(SharedLoad& load, SharedImage image);

// Whether a shared image has already failed.
bool shared_load_failed(SharedLoad& load);

// The inputs when both shared images have loaded and been indexed, without waiting; nullptr
// while they are loading or when one failed.
const SharedInputs* shared_inputs_if_ready(SharedLoad& load);

// Waits until both shared images have settled; then the inputs, or nullptr when one failed.
const SharedInputs* await_shared_inputs(SharedLoad& load);
