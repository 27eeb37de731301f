#include "running/shared_inputs.h"

#include <exception>
#include <optional>

#include "common/named_stage.h"
#include "common/run_error.h"
#include "roi/report.h"
#include "roi/skeleton_index_loading.h"

namespace {

// The atlas's header alone, before the skeleton's data are read, so that an atlas of other
// geometry is told before a fault of those data: an atlas that cannot be opened, or has other
// extents, fails later in its own load as it always did.
void refuse_atlas_of_other_geometry(const SharedInputs& inputs, const OpenImage& skeleton) {
    if (inputs.ignore_geometry) return;
    roi::WarningLines unused;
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

SharedImages load_shared_images(const SharedInputs& inputs, std::string& warnings,
                                GeometryVerdict& atlas_geometry) {
    const std::string& skeleton_path = inputs.skeleton_path;
    roi::WarningLines lines;
    SharedImages images;
    try {
        named_stage("read image '" + skeleton_path + "'", [&] {
            OpenImage skeleton(skeleton_path, inputs.image_options, lines);
            warn_of_volumes(skeleton, lines);
            refuse_atlas_of_other_geometry(inputs, skeleton);
            images.skeleton =
                index_skeleton_voxels(skeleton.extents(), skeleton.read_positive_voxel_indices());
            images.skeleton.geometry = geometry_of(skeleton.header());
        });
        named_stage("read image '" + inputs.atlas_path + "'", [&] {
            images.regions = load_atlas_regions(images.skeleton, skeleton_path, inputs.atlas_path,
                                                inputs.table, inputs.image_options,
                                                geometry_mismatch(inputs), atlas_geometry, lines);
        });
    } catch (const std::exception& failure) {
        warnings = lines.text();
        throw RunError(failure_naming_the_image(failure));
    }
    warnings = lines.text();
    return images;
}
