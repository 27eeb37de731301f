/*
 * Takes one subject from its images to its tables in two steps that meet in SubjectSamples. The
 * read step holds an image against the skeleton, keeps the values at the skeleton's voxels and
 * hashes the files meanwhile, turning an exception into an error text and a resource code. The
 * finish step, for one metric or several, runs through finish_metrics, which merges warnings and
 * geometry, stops on a resource shortage and then writes two tables for each metric that was read.
 * The outcome's tables and metric states grow along the way, and a failed write uses them to find
 * what to remove.
 */
#include "running/subject_run.h"

#include <exception>
#include <utility>

#include "common/named_stage.h"
#include "common/table_file.h"
#include "digest/read_digest.h"
#include "image/volume_loader.h"
#include "outputs/output_folder.h"
#include "roi/report.h"
#include "roi/skeleton_index_loading.h"
#include "roi/subject_table_writer.h"
#include "tracts/combined_table_writer.h"
#include "tracts/subject_table_reader.h"

namespace {

// Only the subject's skeleton voxels are kept, read piece by piece.
std::vector<float> read_skeleton_values(const std::string& image_path, const SharedInputs& inputs,
                                        const SkeletonVoxels& skeleton, GeometryVerdict& geometry,
                                        ReadDigest& digest, roi::Report& warnings) {
    OpenImage image(image_path, inputs.image_options, warnings, &digest);
    // An index from the skeleton means the same voxel only in an image of equal extents, so this
    // comes before the voxels are read.
    check_subject_extents(image, inputs.skeleton_path, skeleton.extents);
    warn_of_volumes(image, warnings);
    check_geometry("subject image", image, inputs.skeleton_path, skeleton.geometry,
                   geometry_mismatch(inputs), geometry, warnings);
    std::vector<float> values = image.read_voxels_at(skeleton.voxels);
    // The last skeleton voxel may lie well before the end of the data; the digest must see the
    // remaining bytes too, or it would not cover the whole file.
    image.read_rest_for_watcher();
    return values;
}

// Each table is added to `outcome.tables` only after its replacement returned, ROI table before
// combined table. withdraw_written_tables depends on that order, and on a table whose writing
// threw not being listed.
void write_both_tables(const Subject& subject, const SharedInputs& inputs,
                       const SkeletonVoxels& skeleton, const AtlasRegions& regions,
                       const SubjectSamples& samples, const TableFolder& out_dir,
                       CombinedValues& combined, SubjectOutcome& outcome) {
    const FolderFile roi_file = roi_table_file(out_dir, subject);
    const std::string& roi_path = roi_file.path;
    const std::string roi_table = named_stage("write ROI table '" + roi_path + "'", [&] {
        std::string text = roi::subject_table_text(
            roi_stats_for_samples(skeleton, regions, samples.values), inputs.table);
        replace_table_file(roi_file, text, "ROI table");
        return text;
    });
    outcome.tables.push_back({roi_path, digest_bytes(roi_table, roi_path, "ROI table")});

    named_stage("combine the tracts of ROI table '" + roi_path + "'", [&] {
        // tractmerge_exe combines the numbers of the table as its text gives them, six
        // significant digits, not the averages themselves.
        combined = tracts::combine_rows(*inputs.layout, tracts::read_row_stats(roi_table));
        // The plan's step lines would interleave across subjects and tell nothing per subject.
        outcome.plan_problems += tracts::missing_component_lines(*inputs.layout, roi_path);
    });
    const FolderFile combined_file = combined_table_file(out_dir, subject);
    const std::string& combined_path = combined_file.path;
    named_stage("write ROI table '" + combined_path + "'", [&] {
        const std::string text = tracts::combined_values_text(inputs.layout->labels, combined);
        replace_table_file(combined_file, text, "ROI table");
        outcome.tables.push_back({combined_path, digest_bytes(text, combined_path, "ROI table")});
    });
}

// A subject that fails while its tables are written fails as a whole: the tables this run
// wrote for it before the failure are removed, so that none stands beside group tables that
// leave it out. One that cannot be removed is named in the reason. They are removed from the
// folders they were written in, each metric's ROI table and then its combined table: those of
// the metrics computed before, in their order, then those of `failing_metric`, whose writing
// failed.
std::string withdraw_written_tables(const SubjectOutcome& outcome, const Subject& subject,
                                    const MetricOutputs& outputs, std::size_t failing_metric) {
    // Tables come in pairs per written metric, so table k belongs to entry k / 2 of this list. If
    // metric 0 was computed, metric 1 could not be read and metric 2 failed on its combined table,
    // the list is {0, 2} and there are three tables: k = 0 and 1 fall to metric 0, k = 2 to the
    // ROI table of metric 2.
    std::vector<std::size_t> written;
    for (std::size_t metric = 0; metric < outcome.metric_states.size(); ++metric) {
        if (outcome.metric_states[metric] == MetricState::computed) written.push_back(metric);
    }
    written.push_back(failing_metric);
    std::string problems;
    for (std::size_t k = 0; k < outcome.tables.size(); ++k) {
        const TableFolder& folder = outputs.folders[written[k / 2]];
        try {
            remove_table_file(
                k % 2 == 0 ? roi_table_file(folder, subject) : combined_table_file(folder, subject),
                "ROI table");
        } catch (const std::exception& error) {
            // The loop goes on, so one table that stays does not keep the others from being
            // removed.
            problems += std::string("; ") + error.what();
        }
    }
    return problems;
}

// Leaves values, tables and metric states empty; metric_computed then goes by the status and
// answers false for each metric.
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
    // One verdict stands for all the metrics: an unevaluated one gives way to the next metric's,
    // and one without a difference to the first that has one. `count` must be at least 1.
    GeometryVerdict geometry = samples[0].geometry;
    for (std::size_t metric = 0; metric < count; ++metric) {
        warnings += samples[metric].warnings;
        if (samples[metric].geometry.difference && !geometry.difference) {
            geometry = samples[metric].geometry;
        }
        if (!geometry.evaluated) geometry = samples[metric].geometry;
    }
    const auto reason = [&](std::size_t metric, const std::string& error) {
        return outputs.name_in_reasons ? "metric " + outputs.names[metric] + ": " + error : error;
    };
    // A shortage of the run's resources while a metric was read ends the run, not the metric.
    for (std::size_t metric = 0; metric < count; ++metric) {
        if (samples[metric].resource_fault != 0) {
            // Every metric is checked for this before the first table is written, so there is
            // nothing to withdraw here.
            SubjectOutcome stopped =
                failed_outcome(reason(metric, samples[metric].error), warnings, geometry);
            stopped.resource_fault = samples[metric].resource_fault;
            return stopped;
        }
    }
    SubjectOutcome outcome;
    outcome.warnings = warnings;
    outcome.geometry = geometry;
    outcome.values.resize(count);
    outcome.metric_states.resize(count, MetricState::not_acquired);
    outcome.metric_errors.resize(count);
    // Declared outside the try block because the handler needs to know which metric was being
    // written when the exception came.
    std::size_t metric = 0;
    std::size_t computed = 0;
    std::size_t failed = 0;
    try {
        for (; metric < count; ++metric) {
            if (!acquired(subject, metric)) continue;
            if (!samples[metric].error.empty()) {
                outcome.metric_states[metric] = MetricState::failed;
                outcome.metric_errors[metric] = samples[metric].error;
                // Only the first failure sets the subject's error; later ones are kept in
                // `metric_errors` alone.
                if (failed++ == 0) outcome.error = reason(metric, samples[metric].error);
                continue;
            }
            write_both_tables(subject, inputs, skeleton, regions, samples[metric],
                              outputs.folders[metric], outcome.values[metric], outcome);
            // Set only once both tables are written. On an exception the failing metric is
            // therefore not yet marked computed, and withdraw_written_tables adds it to its list
            // just once.
            outcome.metric_states[metric] = MetricState::computed;
            ++computed;
        }
    } catch (const std::exception& error) {
        // A fresh outcome replaces the one in progress, so values and table entries of metrics
        // finished earlier are dropped together with their files.
        SubjectOutcome whole =
            failed_outcome(reason(metric, error.what()) +
                               withdraw_written_tables(outcome, subject, outputs, metric),
                           warnings, geometry);
        whole.resource_fault = resource_fault_of(error);
        return whole;
    }
    // Metrics not acquired count neither way: two computed and one not acquired is succeeded, one
    // computed and one failed is partial, none computed and one failed is failed.
    outcome.status = failed == 0    ? SubjectStatus::succeeded
                     : computed > 0 ? SubjectStatus::partial
                                    : SubjectStatus::failed;
    return outcome;
}

}  // namespace

SubjectSamples read_subject_samples(const std::string& image_path, const SharedInputs& inputs,
                                    const SkeletonVoxels& skeleton) {
    SubjectSamples samples;
    roi::WarningLines warnings;
    ReadDigest digest("subject image", image_path);
    try {
        samples.values = named_stage("read image '" + image_path + "'", [&] {
            // The verdict and the warnings are filled through references, so what was found before
            // an exception is still returned with the error.
            return read_skeleton_values(image_path, inputs, skeleton, samples.geometry, digest,
                                        warnings);
        });
        samples.image_files = digest.inputs();
    } catch (const std::exception& failure) {
        // Also covers an exception that comes after the values were assigned: an error is not
        // returned along with values.
        samples.values.clear();
        samples.error = failure_naming_the_image(failure);
        samples.resource_fault = resource_fault_of(failure);
    }
    samples.warnings = warnings.text();
    return samples;
}

SubjectOutcome finish_subject(const Subject& subject, const SharedInputs& inputs,
                              const SkeletonVoxels& skeleton, const AtlasRegions& regions,
                              const SubjectSamples& samples, const std::string& out_dir) {
    // The empty list of names is never indexed, since `name_in_reasons` is false.
    return finish_metrics(subject, inputs, skeleton, regions, &samples, 1,
                          MetricOutputs{{}, {out_dir}, false});
}

std::vector<SubjectSamples> read_metric_samples(const Subject& subject, std::size_t metrics,
                                                const SharedInputs& inputs,
                                                const SkeletonVoxels& skeleton) {
    std::vector<SubjectSamples> samples(metrics);
    for (std::size_t metric = 0; metric < metrics; ++metric) {
        // The skipped entry stays in place, empty, so that positions keep matching the cohort's
        // metrics; finish_metrics asks acquired() again before it looks at the entry's error or
        // values.
        if (!acquired(subject, metric)) continue;
        samples[metric] = read_subject_samples(metric_image(subject, metric), inputs, skeleton);
    }
    return samples;
}

SubjectOutcome finish_subject_metrics(const Subject& subject, const SharedInputs& inputs,
                                      const SkeletonVoxels& skeleton, const AtlasRegions& regions,
                                      const std::vector<SubjectSamples>& samples,
                                      const MetricOutputs& outputs) {
    // The number of samples sets the number of metrics, so the subject's images and the output
    // folders must have at least as many entries.
    return finish_metrics(subject, inputs, skeleton, regions, samples.data(), samples.size(),
                          outputs);
}
