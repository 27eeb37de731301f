/*
 * Opens the skeleton, atlas and subject images, compares each of the latter two with the skeleton,
 * and hands back values sampled at the skeleton's voxels. The skeleton's load supplies the voxel
 * list, extents and geometry that later loads depend on, so it has to come first. Differing
 * extents stop a load, while differing geometry stops it or is reported, as the caller chooses.
 * These checks run on the opened image before its voxel values are read.
 */
#include "roi/skeleton_index_loading.h"

#include <cmath>
#include <cstddef>

#include "common/run_error.h"
#include "image/grid_extents.h"
#include "image/volume_loader.h"

namespace {

// The look-up values are whole numbers, so an atlas value with a fraction (or none at all, NaN)
// belongs to no region: a resampled atlas shows itself this way.
void warn_of_fractional_values(const std::string& atlas_path, const std::vector<float>& values,
                               roi::Report& report) {
    std::size_t fractional = 0;
    for (const float value : values) {
        // The finiteness test is needed because trunc leaves infinity unchanged, so infinity would
        // pass as whole. 2.5 truncates to 2 and is counted; 3.0 and -0.0 are not.
        if (!(std::isfinite(value) && std::trunc(value) == value)) ++fractional;
    }
    if (fractional == 0) return;
    report.warning("warning: atlas '" + atlas_path + "': " + std::to_string(fractional) +
                   " skeleton voxels hold values that are not whole numbers, which no look-up "
                   "value matches");
}

}  // namespace

// Compares the image's header with the skeleton's geometry and either throws or warns on a
// difference. Extents are not compared here; callers check those beforehand.
void check_geometry(const std::string& role, const OpenImage& image,
                    const std::string& skeleton_path,
                    const std::optional<Geometry>& skeleton_geometry, GeometryMismatch on_mismatch,
                    GeometryVerdict& verdict, roi::Report& report) {
    // Stored before the throw below, so a caller that catches the refusal still finds the
    // difference in its own verdict.
    verdict = compare_geometry(image.header(), skeleton_geometry);
    if (!verdict.difference) return;
    const std::string line = role + " '" + image.path() + "' and skeleton '" + skeleton_path +
                             "' differ in geometry: " + *verdict.difference;
    if (on_mismatch == GeometryMismatch::refuse) throw RunError(line);
    report.warning("warning: " + line);
}

void warn_of_volumes(const OpenImage& image, roi::Report& report) {
    // OpenImage refuses extents below 1, so a volume is never empty.
    const std::size_t volumes = image.header().nvox / image.extents().voxel_count();
    // The header counts voxels over all volumes: 3000 voxels on a 10 x 10 x 10 grid give 3 and a
    // warning, 1000 give 1 and none.
    if (volumes <= 1) return;
    report.warning("warning: image '" + image.path() + "' holds " + std::to_string(volumes) +
                   " volumes; only the first is read");
}

SkeletonVoxels load_skeleton_voxels(const std::string& skeleton_path, const ImageOptions& options,
                                    roi::Report& report) {
    OpenImage skeleton(skeleton_path, options, report);
    warn_of_volumes(skeleton, report);
    // The indices have to be in ascending storage order, since the ranking in
    // index_skeleton_voxels walks the rows forward only.
    SkeletonVoxels voxels =
        index_skeleton_voxels(skeleton.extents(), skeleton.read_positive_voxel_indices());
    // index_skeleton_voxels fills in extents, voxels and visiting order but not geometry. It is
    // set here because the atlas and subject checks compare against it.
    voxels.geometry = geometry_of(skeleton.header());
    return voxels;
}

AtlasRegions load_atlas_regions(const SkeletonVoxels& skeleton, const std::string& skeleton_path,
                                const std::string& atlas_path, const LabelTable& table,
                                const ImageOptions& options, GeometryMismatch on_mismatch,
                                GeometryVerdict& verdict, roi::Report& report) {
    OpenImage atlas(atlas_path, options, report);
    check_same_extents("atlas", atlas_path, atlas.extents(), "skeleton", skeleton_path,
                       skeleton.extents);
    warn_of_volumes(atlas, report);
    check_geometry("atlas", atlas, skeleton_path, skeleton.geometry, on_mismatch, verdict, report);
    // values[k] belongs to skeleton.voxels[k]; index_atlas_regions relies on that pairing, so
    // neither list may be reordered or filtered alone.
    const std::vector<float> values = atlas.read_voxels_at(skeleton.voxels);
    warn_of_fractional_values(atlas_path, values, report);
    return index_atlas_regions(skeleton, values, table);
}

AtlasRegions load_atlas_regions(const SkeletonVoxels& skeleton, const std::string& skeleton_path,
                                const std::string& atlas_path, const LabelTable& table,
                                const ImageOptions& options, roi::Report& report) {
    // The verdict is dropped here: a geometry difference reaches the caller of this overload only
    // as a warning in the report.
    GeometryVerdict verdict;
    return load_atlas_regions(skeleton, skeleton_path, atlas_path, table, options,
                              GeometryMismatch::warn, verdict, report);
}

void check_subject_extents(const OpenImage& subject, const std::string& skeleton_path,
                           const Extents& skeleton_extents) {
    check_same_extents("subject image", subject.path(), subject.extents(), "skeleton",
                       skeleton_path, skeleton_extents);
}

std::vector<float> load_subject_samples(const std::string& subject_path,
                                        const std::string& skeleton_path,
                                        const SkeletonVoxels& skeleton, const ImageOptions& options,
                                        roi::Report& report) {
    OpenImage subject(subject_path, options, report);
    check_subject_extents(subject, skeleton_path, skeleton.extents);
    warn_of_volumes(subject, report);
    GeometryVerdict verdict;
    // With warn, a geometry difference does not keep the subject from being sampled; only the
    // extents check above refuses it.
    check_geometry("subject image", subject, skeleton_path, skeleton.geometry,
                   GeometryMismatch::warn, verdict, report);
    return subject.read_voxels_at(skeleton.voxels);
}
