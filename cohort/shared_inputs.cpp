#include "shared_inputs.h"

#include <exception>

#include "grid_extents.h"
#include "volume_loader.h"

void load_shared_image(SharedLoad& load, SharedImage image) {
    const bool is_skeleton = image == SharedImage::skeleton;
    std::string error;
    VoxelGrid grid;
    try {
        grid = read_reshape3D(is_skeleton ? load.inputs.skeleton_path : load.atlas_path);
    } catch (const std::exception& failure) {
        error = failure.what();
    }

    const std::lock_guard<std::mutex> lock(load.mutex);
    (is_skeleton ? load.inputs.skeleton : load.inputs.atlas) = std::move(grid);
    if (load.error.empty()) load.error = error;
    if (++load.images_settled == 2 && load.error.empty()) {
        try {
            check_same_extents("atlas", load.atlas_path, load.inputs.atlas, "skeleton",
                               load.inputs.skeleton_path, load.inputs.skeleton);
            load.inputs.index =
                index_skeleton(load.inputs.skeleton, load.inputs.atlas, load.inputs.table);
            // Every subject reads the index alone; two volumes less stay in memory.
            std::vector<float>().swap(load.inputs.skeleton.values);
            std::vector<float>().swap(load.inputs.atlas.values);
        } catch (const std::exception& failure) {
            load.error = failure.what();
        }
    }
    load.settled.notify_all();
}

bool shared_load_failed(SharedLoad& load) {
    const std::lock_guard<std::mutex> lock(load.mutex);
    return !load.error.empty();
}

const SharedInputs* shared_inputs_if_ready(SharedLoad& load) {
    const std::lock_guard<std::mutex> lock(load.mutex);
    return load.images_settled == 2 && load.error.empty() ? &load.inputs : nullptr;
}

const SharedInputs* await_shared_inputs(SharedLoad& load) {
    std::unique_lock<std::mutex> lock(load.mutex);
    load.settled.wait(lock, [&] { return load.images_settled == 2 || !load.error.empty(); });
    return load.error.empty() ? &load.inputs : nullptr;
}
