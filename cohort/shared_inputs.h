#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "image/extents.h"
#include "image/image_options.h"
#include "label_table.h"
#include "roi_single_pass.h"

// What every subject of a cohort is measured against: read once and then only read. The
// index holds all that the averages need of the skeleton and the atlas.
struct SharedInputs {
    LabelTable table;
    std::string skeleton_path;
    SkeletonIndex index;
    ImageOptions image_options;  // how every image of the cohort is opened
};

// A subject whose values at the skeleton were read, or whose reading failed, before the atlas
// was indexed: it waits here, a small array instead of a thread, until its averages can be
// taken or its failure told.
struct ParkedSubject {
    std::size_t subject = 0;  // its position in the cohort
    std::vector<float> samples;
    std::string error;     // why it failed, one line; empty when `samples` hold its values
    std::string warnings;  // the image library's lines about its image, each ended by a line feed
};

// The shared images while they load on worker threads, beside the first subjects. The
// skeleton's extents are published as soon as its header is read, so that every subject can be
// refused by its extents before its data are read; its voxels as soon as it is indexed, so that
// subjects, and the atlas, can be read at them while the index is not yet complete.
struct SharedLoad {
    SharedInputs inputs;
    std::string atlas_path;
    std::mutex mutex;
    std::condition_variable settled;
    bool skeleton_opened = false;  // `skeleton_extents` are final
    Extents skeleton_extents;
    bool skeleton_indexed = false;  // the index's extents, voxels and visiting order are final
    bool indexed = false;           // the whole index is final
    std::string error;              // the first failure, one line; empty while there is none
    // The image library's lines about the shared images, each ended by a line feed.
    std::string warnings;
    std::vector<ParkedSubject> parked;
};

enum class SharedImage { skeleton, atlas };

// Loads one shared image as skelvane_exe loads it, without its console lines: the skeleton,
// whose extents it publishes once its header is read, for its positive voxels, which it
// indexes; the atlas, once the skeleton is indexed (it
// waits for that), at the skeleton's voxels alone, checking its extents against the
// skeleton's first, to complete the index. Records a failure in `load.error` instead of
// throwing, and the image library's warnings in `load.warnings`; the atlas is not read once the
// skeleton has failed.
void load_shared_image(SharedLoad& load, SharedImage image);

// Whether a shared image has already failed.
bool shared_load_failed(SharedLoad& load);

// Waits until the skeleton's header is read or a shared image failed; then the skeleton's
// extents, or nullptr when one failed.
const Extents* await_skeleton_extents(SharedLoad& load);

// The inputs once the skeleton's voxels and extents are final, without waiting; nullptr
// before that or when a shared image failed. Only `skeleton_path` and the index's extents and
// voxels may be read before the whole index is final.
const SharedInputs* skeleton_voxels_if_ready(SharedLoad& load);

// Waits until the skeleton's voxels are final or a shared image failed; then as
// skeleton_voxels_if_ready.
const SharedInputs* await_skeleton_voxels(SharedLoad& load);

// Waits until the whole index is final or a shared image failed; then the inputs, or nullptr
// when one failed.
const SharedInputs* await_shared_inputs(SharedLoad& load);

enum class Parking {
    indexed,  // the whole index is final: the caller goes on with the samples itself
    parked,   // the samples wait in `load` for take_parked
    failed    // a shared image failed: the subject is not run
};

// Parks `subject` (moved from) unless the whole index is final or a shared image has failed.
Parking park_until_indexed(SharedLoad& load, ParkedSubject& subject);

// One parked subject once the whole index is final; nothing while it is not, and nothing once
// every parked subject is taken or a shared image has failed (the parked ones are dropped).
std::optional<ParkedSubject> take_parked(SharedLoad& load);
