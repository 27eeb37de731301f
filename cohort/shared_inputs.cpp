#include "shared_inputs.h"

#include <exception>
#include <utility>

#include "grid_extents.h"
#include "volume_loader.h"

namespace {

// Run by the thread whose image settled second, without the lock: no other thread writes the
// inputs now, and subjects that read the skeleton's voxels meanwhile read members that this
// leaves alone.
std::string complete_index(SharedLoad& load) {
    SharedInputs& inputs = load.inputs;
    try {
        check_same_extents("atlas", load.atlas_path, load.atlas, "skeleton", inputs.skeleton_path,
                           extents_of(inputs.index));
        index_atlas_regions(inputs.index, load.atlas, inputs.table);
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return std::string();
}

}  // namespace

void load_shared_image(SharedLoad& load, SharedImage image) {
    const bool is_skeleton = image == SharedImage::skeleton;
    std::string error;
    VoxelGrid atlas;
    SkeletonIndex index;
    try {
        if (is_skeleton) {
            // The skeleton counts only through its positive voxels: read piece by piece, it
            // is indexed sooner, and the subjects waiting for it start sooner.
            index = index_skeleton_voxels(read_positive_voxels(load.inputs.skeleton_path));
        } else {
            atlas = read_reshape3D(load.atlas_path);
        }
    } catch (const std::exception& failure) {
        error = failure.what();
    }

    bool completes = false;
    {
        const std::lock_guard<std::mutex> lock(load.mutex);
        if (is_skeleton) {
            load.inputs.index = std::move(index);
            load.skeleton_indexed = error.empty();
        } else {
            load.atlas = std::move(atlas);
        }
        if (load.error.empty()) load.error = error;
        completes = ++load.images_settled == 2 && load.error.empty();
    }
    load.settled.notify_all();
    if (!completes) return;

    error = complete_index(load);
    {
        const std::lock_guard<std::mutex> lock(load.mutex);
        // Every subject reads the index alone; one volume less stays in memory.
        load.atlas = VoxelGrid();
        load.error = error;
        load.indexed = error.empty();
    }
    load.settled.notify_all();
}

bool shared_load_failed(SharedLoad& load) {
    const std::lock_guard<std::mutex> lock(load.mutex);
    return !load.error.empty();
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

Parking park_until_indexed(SharedLoad& load, std::size_t subject, std::vector<float>& samples) {
    const std::lock_guard<std::mutex> lock(load.mutex);
    if (!load.error.empty()) return Parking::failed;
    if (load.indexed) return Parking::indexed;
    load.parked.push_back(ParkedSubject{subject, std::move(samples)});
    return Parking::parked;
}

std::optional<ParkedSubject> take_parked(SharedLoad& load) {
    const std::lock_guard<std::mutex> lock(load.mutex);
    if (!load.error.empty()) load.parked.clear();
    if (!load.indexed || load.parked.empty()) return std::nullopt;
    ParkedSubject subject = std::move(load.parked.back());
    load.parked.pop_back();
    return subject;
}
