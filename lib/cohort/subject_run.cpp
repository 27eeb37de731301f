/*
 * Takes one subject from its image to its written tables in two steps: reading the values at the
 * skeleton's voxels, then averaging them by region, writing the ROI table and combining that
 * table's text into a second one. SubjectSamples carries values, warnings, geometry and a possible
 * error from the first step to the second, where a failed read becomes a failed outcome. The entry
 * points for one metric and for several share finish_metrics, which takes the samples in metric
 * order and needs at least one.
 */
#include "cohort/subject_run.h"

#include <exception>
#include <sstream>
#include <utility>

#include "cohort/output_folder.h"
#include "cohort/read_digest.h"
#include "common/named_stage.h"
#include "common/table_file.h"
#include "image/volume_loader.h"
#include "roi/skeleton_index_loading.h"
#include "roi/subject_table_writer.h"
#include "tracts/combined_table_writer.h"
#include "tracts/subject_table_reader.h"

namespace {

// Only the subject's skeleton voxels are kept, read piece by piece.
std::vector<float> read_skeleton_values(const Subject& subject, const SharedInputs& inputs,
                                        const SkeletonVoxels& skeleton, GeometryVerdict& geometry,
                                        ReadDigest& digest, std::ostream& warnings) {
    OpenImage image(subject.image_path, inputs.image_options, warnings, &digest);
    // Comes before any voxel is read, as the skeleton's voxel positions fit only an image of the
    // same extents.
    check_subject_extents(image, inputs.skeleton_path, skeleton.extents);
    warn_of_volumes(image, warnings);
    // `geometry` is the caller's own object, so the verdict outlives a later failure to read the
    // voxels.
    check_geometry("subject image", image, inputs.skeleton_path, skeleton.geometry,
                   geometry_mismatch(inputs), geometry, warnings);
    std::vector<float> values = image.read_voxels_at(skeleton.voxels);
    // The last skeleton voxel may lie well before the end of the file. The digest must see the
    // remaining bytes too, or its hash would not cover the whole file.
    image.read_rest_for_watcher();
    return values;
}

// A table enters outcome.tables only once replace_table_file has returned, so one whose write
// failed is not listed for removal by withdraw_written_tables.
void write_both_tables(const Subject& subject, const SharedInputs& inputs,
                       const SkeletonVoxels& skeleton, const AtlasRegions& regions,
                       const SubjectSamples& samples, const std::string& out_dir,
                       CombinedValues& combined, SubjectOutcome& outcome) {
    const std::string roi_path = roi_table_path(out_dir, subject);
    // The stage returns the text it wrote, so the digest and the combination below use those same
    // bytes without reading the file back.
    const std::string roi_table = named_stage("write ROI table '" + roi_path + "'", [&] {
        std::string text = roi::subject_table_text(
            roi_stats_for_samples(skeleton, regions, samples.values), inputs.table);
        replace_table_file(roi_path, text, "ROI table");
        return text;
    });
    outcome.tables.push_back({roi_path, digest_bytes(roi_table, roi_path, "ROI table")});

    // plan_problems is appended to, not assigned, because all metrics of a subject share one
    // outcome.
    named_stage("combine the tracts of ROI table '" + roi_path + "'", [&] {
        // tractmerge_exe combines the numbers of the table as its text gives them, six
        // significant digits, not the averages themselves.
        combined = tracts::combine_rows(*inputs.layout, tracts::read_row_stats(roi_table));
        // The plan's step lines would interleave across subjects and tell nothing per subject.
        outcome.plan_problems += tracts::missing_component_lines(*inputs.layout, roi_path);
    });
    const std::string combined_path = combined_table_path(out_dir, subject);
    named_stage("write ROI table '" + combined_path + "'", [&] {
        const std::string text = tracts::combined_values_text(inputs.layout->labels, combined);
        replace_table_file(combined_path, text, "ROI table");
        outcome.tables.push_back({combined_path, digest_bytes(text, combined_path, "ROI table")});
    });
}

// A subject that fails while its tables are written fails as a whole: the tables this run
// wrote for it before the failure are removed, so that none stands beside group tables that
// leave it out. One that cannot be removed is named in the reason.
std::string withdraw_written_tables(const SubjectOutcome& outcome) {
    std::string problems;
    for (const WrittenTable& table : outcome.tables) {
        // Each removal has its own try, so one that fails adds its message after "; " and the
        // remaining tables are still removed.
        try {
            remove_table_file(table.path, "ROI table");
        } catch (const std::exception& error) {
            problems += std::string("; ") + error.what();
        }
    }
    return problems;
}

// Starts from a fresh outcome, so combined values, table records and plan lines gathered before
// the failure are dropped; only the warnings and the geometry verdict are carried over.
SubjectOutcome failed_outcome(const std::string& error, const std::string& warnings,
                              const GeometryVerdict& geometry) {
    SubjectOutcome outcome;
    outcome.geometry = geometry;
    outcome.status = SubjectStatus::failed;
    outcome.error = error;
    outcome.warnings = warnings;
    return outcome;
}

// The samples of `count` metrics at `samples`, which finish_subject need not copy into a list.
SubjectOutcome finish_metrics(const Subject& subject, const SharedInputs& inputs,
                              const SkeletonVoxels& skeleton, const AtlasRegions& regions,
                              const SubjectSamples* samples, std::size_t count,
                              const MetricOutputs& outputs) {
    std::string warnings;
    // Keeps the verdict of the first metric that differs from the skeleton: if metric 0 agrees and
    // metrics 1 and 2 differ, metric 1's is kept. If none differs, metric 0's stands.
    GeometryVerdict geometry = samples[0].geometry;
    for (std::size_t metric = 0; metric < count; ++metric) {
        warnings += samples[metric].warnings;
        if (samples[metric].geometry.difference && !geometry.difference) {
            geometry = samples[metric].geometry;
        }
    }
    // outputs.names is indexed only when name_in_reasons is set; finish_subject passes no names
    // and relies on this.
    const auto reason = [&](std::size_t metric, const std::string& error) {
        return outputs.name_in_reasons ? "metric " + outputs.names[metric] + ": " + error : error;
    };
    // Looking at the last samples is enough because read_metric_samples stops at the first
    // failure, which is then the last element. A caller that goes on reading after a failure would
    // break this.
    const std::size_t last = count - 1;
    if (!samples[last].error.empty()) {
        return failed_outcome(reason(last, samples[last].error), warnings, geometry);
    }
    SubjectOutcome outcome;
    outcome.warnings = warnings;
    outcome.geometry = geometry;
    // Metric 0 goes to `combined` and metric m to more_combined[m - 1], so three metrics need two
    // entries here. Sized before the loop, the vector never moves while a reference into it is in
    // use.
    outcome.more_combined.resize(count - 1);
    // Declared outside the try so that the handler can still tell which metric failed.
    std::size_t metric = 0;
    try {
        for (; metric < count; ++metric) {
            CombinedValues& combined =
                metric == 0 ? outcome.combined : outcome.more_combined[metric - 1];
            write_both_tables(subject, inputs, skeleton, regions, samples[metric],
                              outputs.folders[metric], combined, outcome);
        }
    } catch (const std::exception& error) {
        // outcome.tables spans all metrics so far: a failure at metric 2 also removes the tables
        // of metrics 0 and 1.
        return failed_outcome(reason(metric, error.what()) + withdraw_written_tables(outcome),
                              warnings, geometry);
    }
    outcome.status = SubjectStatus::succeeded;
    return outcome;
}

}  // namespace

SubjectSamples read_subject_samples(const Subject& subject, const SharedInputs& inputs,
                                    const SkeletonVoxels& skeleton) {
    SubjectSamples samples;
    std::ostringstream warnings;
    ReadDigest digest("subject image", subject.image_path);
    try {
        samples.values = named_stage("read image '" + subject.image_path + "'", [&] {
            return read_skeleton_values(subject, inputs, skeleton, samples.geometry, digest,
                                        warnings);
        });
        // Reached only after the image was read to its end; after a failure image_files stays
        // empty.
        samples.image_files = digest.inputs();
    } catch (const std::exception& failure) {
        samples.values.clear();
        samples.error = failure_naming_the_image(failure);
    }
    // Taken after the handler, so lines printed before a failure are kept as well.
    samples.warnings = warnings.str();
    return samples;
}

SubjectOutcome finish_subject(const Subject& subject, const SharedInputs& inputs,
                              const SkeletonVoxels& skeleton, const AtlasRegions& regions,
                              const SubjectSamples& samples, const std::string& out_dir) {
    return finish_metrics(subject, inputs, skeleton, regions, &samples, 1,
                          MetricOutputs{{}, {out_dir}, false});
}

std::vector<SubjectSamples> read_metric_samples(const Subject& subject, std::size_t metrics,
                                                const SharedInputs& inputs,
                                                const SkeletonVoxels& skeleton) {
    std::vector<SubjectSamples> samples;
    for (std::size_t metric = 0; metric < metrics; ++metric) {
        // Poses the metric's image as a subject with a single image, so that read_subject_samples
        // can serve every metric unchanged.
        Subject one{metric_image(subject, metric), subject.id, {}};
        samples.push_back(read_subject_samples(one, inputs, skeleton));
        // The failed samples stay in the list as its last element, where finish_metrics looks for
        // the error. The list may therefore be shorter than `metrics`.
        if (!samples.back().error.empty()) break;
    }
    return samples;
}

SubjectOutcome finish_subject_metrics(const Subject& subject, const SharedInputs& inputs,
                                      const SkeletonVoxels& skeleton, const AtlasRegions& regions,
                                      const std::vector<SubjectSamples>& samples,
                                      const MetricOutputs& outputs) {
    return finish_metrics(subject, inputs, skeleton, regions, samples.data(), samples.size(),
                          outputs);
}
