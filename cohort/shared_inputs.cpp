#include "shared_inputs.h"

#include <exception>
#include <new>
#include <system_error>
#include <utility>

#include "named_stage.h"
#include "skeleton_index_loading.h"
#include "volume_loader.h"

void SharedImages::fail(const std::string& line) {
    const std::exception_ptr failure = std::make_exception_ptr(SharedImageFailed{line});
    // In the order of publication, so that a reader who sees a later part failed finds every
    // earlier one settled.
    extents_.fail(failure);
    voxels_.fail(failure);
    regions_.fail(failure);
}

void load_shared_images(const SharedInputs& inputs, SharedImages& images) {
    const std::string& skeleton_path = inputs.skeleton_path;
    try {
        named_stage("read image '" + skeleton_path + "'", [&] {
            OpenImage skeleton(skeleton_path);
            images.publish_extents(skeleton.extents());
            images.publish_voxels(index_skeleton_voxels(skeleton.read_positive_voxels()));
        });
        named_stage("read image '" + inputs.atlas_path + "'", [&] {
            images.publish_regions(load_atlas_regions(images.skeleton_voxels(), skeleton_path,
                                                      inputs.atlas_path, inputs.table));
        });
    } catch (const std::exception& failure) {
        images.fail(failure_naming_the_image(failure));
    }
}

SharedImageLoader::SharedImageLoader(const SharedInputs& inputs) {
    // A process limit (threads, memory for a stack) may refuse the thread; the load then runs
    // before the subjects instead of beside them.
    try {
        thread_ = std::thread([this, &inputs] { load_shared_images(inputs, images_); });
    } catch (const std::system_error&) {
        load_shared_images(inputs, images_);
    } catch (const std::bad_alloc&) {
        load_shared_images(inputs, images_);
    }
}

SharedImageLoader::~SharedImageLoader() {
    if (thread_.joinable()) thread_.join();
}
