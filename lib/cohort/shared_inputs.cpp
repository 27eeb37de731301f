#include "cohort/shared_inputs.h"

#include <exception>
#include <new>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

#include "common/named_stage.h"
#include "roi/skeleton_index_loading.h"

void SharedImages::fail(const std::string& line) {
    const std::exception_ptr failure = std::make_exception_ptr(SharedImageFailed{line});
    // In the order of publication, so that a reader who sees a later part failed finds every
    // earlier one settled.
    geometry_.fail(failure);
    extents_.fail(failure);
    voxels_.fail(failure);
    regions_.fail(failure);
}

namespace {

// The atlas's header alone, before any subject is read: an atlas that cannot be opened, or has
// other extents, fails later in its own load as it always did.
void refuse_atlas_of_other_geometry(const SharedInputs& inputs, const OpenImage& skeleton) {
    if (inputs.ignore_geometry) return;
    std::ostringstream unused;
    std::optional<OpenImage> atlas;
    try {
        atlas.emplace(inputs.atlas_path, inputs.image_options, unused);
    } catch (const std::exception&) {
        return;
    }
    if (!(atlas->extents() == skeleton.extents())) return;
    GeometryVerdict verdict;
    check_geometry("atlas", *atlas, inputs.skeleton_path, geometry_of(skeleton.header()),
                   GeometryMismatch::refuse, verdict, unused);
}

}  // namespace

void load_shared_images(const SharedInputs& inputs, SharedImages& images, std::string& warnings,
                        GeometryVerdict& atlas_geometry) {
    const std::string& skeleton_path = inputs.skeleton_path;
    std::ostringstream lines;
    try {
        named_stage("read image '" + skeleton_path + "'", [&] {
            OpenImage skeleton(skeleton_path, inputs.image_options, lines);
            warn_of_volumes(skeleton, lines);
            refuse_atlas_of_other_geometry(inputs, skeleton);
            const std::optional<Geometry> geometry = geometry_of(skeleton.header());
            images.publish_extents(skeleton.extents(), geometry);
            SkeletonVoxels voxels =
                index_skeleton_voxels(skeleton.extents(), skeleton.read_positive_voxel_indices());
            voxels.geometry = geometry;
            images.publish_voxels(std::move(voxels));
        });
        named_stage("read image '" + inputs.atlas_path + "'", [&] {
            images.publish_regions(load_atlas_regions(
                images.skeleton_voxels(), skeleton_path, inputs.atlas_path, inputs.table,
                inputs.image_options, geometry_mismatch(inputs), atlas_geometry, lines));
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
        thread_ = std::thread(
            [this, &inputs] { load_shared_images(inputs, images_, warnings_, atlas_geometry_); });
    } catch (const std::system_error&) {
        load_shared_images(inputs, images_, warnings_, atlas_geometry_);
    } catch (const std::bad_alloc&) {
        load_shared_images(inputs, images_, warnings_, atlas_geometry_);
    }
}

SharedImageLoader::~SharedImageLoader() {
    if (thread_.joinable()) thread_.join();
}

const std::string& SharedImageLoader::warnings() {
    if (thread_.joinable()) thread_.join();
    return warnings_;
}

const GeometryVerdict& SharedImageLoader::atlas_geometry() {
    if (thread_.joinable()) thread_.join();
    return atlas_geometry_;
}
