#include "cohort/shared_inputs.h"

#include <exception>
#include <new>
#include <sstream>
#include <system_error>
#include <utility>

#include "common/named_stage.h"
#include "roi/skeleton_index_loading.h"

void SharedImages::fail(const std::string& line) {
    const std::exception_ptr failure = std::make_exception_ptr(SharedImageFailed{line});
    // In the order of publication, so that a reader who sees a later part failed finds every
    // earlier one settled.
    extents_.fail(failure);
    voxels_.fail(failure);
    regions_.fail(failure);
}

void load_shared_images(const SharedInputs& inputs, SharedImages& images, std::string& warnings) {
    const std::string& skeleton_path = inputs.skeleton_path;
    std::ostringstream lines;
    try {
        named_stage("read image '" + skeleton_path + "'", [&] {
            OpenImage skeleton(skeleton_path, inputs.image_options, lines);
            images.publish_extents(skeleton.extents());
            images.publish_voxels(index_skeleton_voxels(skeleton.read_positive_voxels()));
        });
        named_stage("read image '" + inputs.atlas_path + "'", [&] {
            images.publish_regions(load_atlas_regions(images.skeleton_voxels(), skeleton_path,
                                                      inputs.atlas_path, inputs.table,
                                                      inputs.image_options, lines));
        });
    } catch (const std::exception& failure) {
        images.fail(failure_naming_the_image(failure));
    }
    warnings = lines.str();
}

SharedImageLoader::SharedImageLoader(const SharedInputs& inputs) {
    // A process limit (threads, memory for a stack) may refuse the thread; the load then runs
    // before the subjects instead of beside them.
    try {
        thread_ = std::thread([this, &inputs] { load_shared_images(inputs, images_, warnings_); });
    } catch (const std::system_error&) {
        load_shared_images(inputs, images_, warnings_);
    } catch (const std::bad_alloc&) {
        load_shared_images(inputs, images_, warnings_);
    }
}

SharedImageLoader::~SharedImageLoader() {
    if (thread_.joinable()) thread_.join();
}

const std::string& SharedImageLoader::warnings() {
    if (thread_.joinable()) thread_.join();
    return warnings_;
}
