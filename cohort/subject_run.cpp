#include "subject_run.h"

#include <cstdlib>
#include <exception>
#include <utility>

#include "combined_table_writer.h"
#include "named_stage.h"
#include "number_format.h"
#include "output_folder.h"
#include "skeleton_index_loading.h"
#include "subject_table_writer.h"
#include "table_file.h"
#include "volume_loader.h"

namespace {

// Only the subject's skeleton voxels are kept, read piece by piece. While the skeleton's voxels
// are not yet known its positive voxels are, so that its thread need not wait for them.
std::vector<float> read_skeleton_values(const Subject& subject, const SharedInputs& inputs,
                                        const SharedImages& images) {
    OpenImage image(subject.image_path);
    check_subject_extents(image, inputs.skeleton_path, images.skeleton_extents());
    if (const SkeletonVoxels* skeleton = images.skeleton_voxels_if_published()) {
        return image.read_voxels_at(skeleton->voxels);
    }
    const SparseVolume volume = image.read_positive_voxels();
    return skeleton_values(images.skeleton_voxels(), volume);
}

// tractmerge_exe combines the numbers of the ROI table's text, six significant digits, not
// the averages themselves.
float as_read_from_table(float value) {
    return static_cast<float>(std::atof(format_number(value).c_str()));
}

CombinedValues combined_values(const SubjectRoiStats& stats, const CombinedLayout& layout) {
    std::vector<float> averages{as_read_from_table(stats.skeleton.mean)};
    std::vector<float> counts{as_read_from_table(stats.skeleton.n_voxels)};
    averages.reserve(stats.regions.size() + 1);
    counts.reserve(stats.regions.size() + 1);
    for (const RoiStat& region : stats.regions) {
        averages.push_back(as_read_from_table(region.mean));
        counts.push_back(as_read_from_table(region.n_voxels));
    }
    return combine_rows(layout, averages, counts);
}

void write_both_tables(const Subject& subject, const SharedInputs& inputs,
                       const SkeletonVoxels& skeleton, const AtlasRegions& regions,
                       const std::vector<float>& samples, const std::string& out_dir,
                       SubjectOutcome& outcome) {
    const std::string roi_path = roi_table_path(out_dir, subject);
    const SubjectRoiStats stats = named_stage("write ROI table '" + roi_path + "'", [&] {
        SubjectRoiStats computed = roi_stats_for_samples(skeleton, regions, samples);
        replace_table_file(roi_path, subject_table_text(computed, inputs.table));
        return computed;
    });

    named_stage("combine the tracts of ROI table '" + roi_path + "'", [&] {
        outcome.combined = combined_values(stats, *inputs.layout);
        // The plan's step lines would interleave across subjects and tell nothing per subject.
        outcome.plan_problems = missing_component_lines(*inputs.layout, roi_path);
    });
    const std::string combined_path = combined_table_path(out_dir, subject);
    named_stage("write ROI table '" + combined_path + "'", [&] {
        replace_table_file(combined_path,
                           combined_values_text(inputs.layout->labels, outcome.combined));
    });
    outcome.status = SubjectStatus::succeeded;
}

SubjectOutcome failed_outcome(const std::string& error) {
    SubjectOutcome outcome;
    outcome.status = SubjectStatus::failed;
    outcome.error = error;
    return outcome;
}

}  // namespace

SubjectSamples read_subject_samples(const Subject& subject, const SharedInputs& inputs,
                                    const SharedImages& images) {
    SubjectSamples samples;
    try {
        samples.values = named_stage("read image '" + subject.image_path + "'",
                                     [&] { return read_skeleton_values(subject, inputs, images); });
    } catch (const std::exception& failure) {
        samples.values.clear();
        samples.error = failure_naming_the_image(failure);
    }
    return samples;
}

SubjectOutcome finish_subject(const Subject& subject, const SharedInputs& inputs,
                              const SkeletonVoxels& skeleton, const AtlasRegions& regions,
                              const SubjectSamples& samples, const std::string& out_dir) {
    if (!samples.error.empty()) return failed_outcome(samples.error);
    SubjectOutcome outcome;
    try {
        write_both_tables(subject, inputs, skeleton, regions, samples.values, out_dir, outcome);
    } catch (const std::exception& error) {
        return failed_outcome(error.what());
    }
    return outcome;
}
