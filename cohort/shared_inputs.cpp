/*
 * Loads the skeleton and then the atlas into one SharedLoad while other threads wait for the stage
 * they need. The skeleton's load publishes its extents, then its indexed voxels; the atlas's load
 * waits for those and completes the index. Each stage is a flag set under the mutex and followed
 * by a wake-up, and a failure ends the waits too. Subjects that are read before the index is
 * complete can be parked here and taken up later.
 */
#include "shared_inputs.h"

#include <exception>
#include <sstream>
#include <utility>

#include "image/volume_loader.h"
#include "skeleton_index_loading.h"

namespace {

// Publishes the end of one image's load: the skeleton's voxels or the whole index, unless it
// or the other image failed; the first failure is the one kept.
void settle(SharedLoad& load, bool is_skeleton, const std::string& error,
            const std::string& warnings) {
    {
        const std::lock_guard<std::mutex> lock(load.mutex);
        load.warnings += warnings;
        // A later failure does not replace the first, and the flag below stays false even for an
        // image that loaded well once the other has failed.
        if (load.error.empty()) load.error = error;
        (is_skeleton ? load.skeleton_indexed : load.indexed) = load.error.empty();
    }
    // All are woken, since the waiting threads may be waiting for different stages.
    load.settled.notify_all();
}

void publish_skeleton_extents(SharedLoad& load, const Extents& extents) {
    {
        const std::lock_guard<std::mutex> lock(load.mutex);
        load.skeleton_extents = extents;
        load.skeleton_opened = true;
    }
    load.settled.notify_all();
}

}  // namespace

void load_shared_image(SharedLoad& load, SharedImage image) {
    std::ostringstream warnings;
    if (image == SharedImage::skeleton) {
        std::string error;
        SkeletonIndex index;
        try {
            OpenImage skeleton(load.inputs.skeleton_path, load.inputs.image_options, warnings);
            // Published before the voxels are read, so that threads waiting for the extents need
            // not wait for the data.
            publish_skeleton_extents(load, skeleton.extents());
            index = index_skeleton_voxels(skeleton.read_positive_voxels());
        } catch (const std::exception& failure) {
            error = failure_naming_the_image(failure);
        }
        {
            // Stored before settle raises skeleton_indexed, so a thread that sees the flag also
            // sees the finished voxels.
            const std::lock_guard<std::mutex> lock(load.mutex);
            load.inputs.index = std::move(index);
        }
        settle(load, true, error, warnings.str());
        return;
    }

    // The failure is already recorded and announced, so there is nothing to settle.
    if (await_skeleton_voxels(load) == nullptr) return;
    SharedInputs& inputs = load.inputs;
    std::string error;
    try {
        // Subjects read the index's voxels meanwhile; this writes only its region sums.
        load_atlas_regions(inputs.index, inputs.skeleton_path, load.atlas_path, inputs.table,
                           inputs.image_options, warnings);
    } catch (const std::exception& failure) {
        error = failure_naming_the_image(failure);
    }
    settle(load, false, error, warnings.str());
}

bool shared_load_failed(SharedLoad& load) {
    const std::lock_guard<std::mutex> lock(load.mutex);
    return !load.error.empty();
}

const Extents* await_skeleton_extents(SharedLoad& load) {
    std::unique_lock<std::mutex> lock(load.mutex);
    // The error is part of the condition because a header that cannot be read never sets
    // skeleton_opened, and the wait would not end.
    load.settled.wait(lock, [&] { return load.skeleton_opened || !load.error.empty(); });
    // The pointer is used after the lock is gone, which holds because the extents are not written
    // again once published.
    return load.error.empty() ? &load.skeleton_extents : nullptr;
}

const SharedInputs* skeleton_voxels_if_ready(SharedLoad& load) {
    const std::lock_guard<std::mutex> lock(load.mutex);
    return load.skeleton_indexed && load.error.empty() ? &load.inputs : nullptr;
}

const SharedInputs* await_skeleton_voxels(SharedLoad& load) {
    std::unique_lock<std::mutex> lock(load.mutex);
    load.settled.wait(lock, [&] { return load.skeleton_indexed || !load.error.empty(); });
    return load.error.empty() ? &load.inputs : nullptr;
}

const SharedInputs* await_shared_inputs(SharedLoad& load) {
    std::unique_lock<std::mutex> lock(load.mutex);
    load.settled.wait(lock, [&] { return load.indexed || !load.error.empty(); });
    return load.error.empty() ? &load.inputs : nullptr;
}

Parking park_until_indexed(SharedLoad& load, ParkedSubject& subject) {
    // Checking and parking under one lock means no subject is added once `indexed` is set, so an
    // empty list is then final.
    const std::lock_guard<std::mutex> lock(load.mutex);
    if (!load.error.empty()) return Parking::failed;
    if (load.indexed) return Parking::indexed;
    // The subject is moved from on this path alone; otherwise the caller still has its samples.
    load.parked.push_back(std::move(subject));
    return Parking::parked;
}

std::optional<ParkedSubject> take_parked(SharedLoad& load) {
    const std::lock_guard<std::mutex> lock(load.mutex);
    // After a failure no averages can be taken, so the samples are freed at once.
    if (!load.error.empty()) load.parked.clear();
    if (!load.indexed || load.parked.empty()) return std::nullopt;
    // The last one parked leaves first, so callers must go by its `subject` position, not by the
    // order of taking.
    ParkedSubject subject = std::move(load.parked.back());
    load.parked.pop_back();
    return subject;
}
