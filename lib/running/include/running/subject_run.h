#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/table_file.h"
#include "digest/input_files.h"
#include "roi/roi_single_pass.h"
#include "running/shared_inputs.h"
#include "subjects/cohort_subjects.h"
#include "tracts/combined_layout.h"

// succeeded: every metric it has was computed; partial: some were and some failed; failed: none
// was computed.
enum class SubjectStatus { succeeded, partial, failed };

// What became of one metric of a subject.
enum class MetricState { not_acquired, computed, failed };

struct WrittenTable {
    std::string path;
    FileDigest digest;
};

// What became of one subject. On success `values` holds the values of its combined tables,
// by column of the shared layout; on failure `error` holds the one-line reason (a table written
// before the failure stays).
struct SubjectOutcome {
    SubjectStatus status = SubjectStatus::failed;
    std::string error;
    // Lines of the combination plan about tracts that could not be computed (each ended by a
    // line feed); tractmerge_exe prints the same lines and still writes its table.
    std::string plan_problems;
    // The image library's lines about its image (a name that several files share, ...), each
    // ended by a line feed.
    std::string warnings;
    // One per metric of the cohort, in its order; empty for a metric not computed.
    std::vector<CombinedValues> values;
    // Of each metric of the cohort, and the reason of each that failed (empty for the others);
    // both empty when the subject failed before any of its metrics was tried.
    std::vector<MetricState> metric_states;
    std::vector<std::string> metric_errors;
    // Its tables as written, each metric's ROI table and then its combined table, with the
    // size and SHA-256 of their bytes.
    std::vector<WrittenTable> tables;
    bool resumed = false;  // its tables were taken from an earlier run, not written by this one
    // The files of its images, hashed as they were read, or after its tables when their
    // reading failed or never began (run_cohort).
    std::vector<InputFile> image_files;
    GeometryVerdict geometry;  // its image's against the skeleton's
    // The errno when its failure was a shortage of the run's resources (resource_fault_of), not
    // a fault of the subject's: the run stops on it rather than tell the subject failed; or 0.
    int resource_fault = 0;
    // Where its parts of provenance.json and its values went once it ended
    // (SubjectRecords::keep), which then cleared what only they needed: its error, warnings,
    // plan_problems, metric_errors, tables, image_files and values.
    struct KeptRecord {
        bool kept = false;
        bool in_file = false;            // in the records' file, else in their memory
        std::uint32_t inputs_size = 0;   // its input records' text, first
        std::uint32_t subject_size = 0;  // its subject record's text, next
        // Then the values of each metric computed, in the cohort's order: this many averages
        // and as many voxel counts.
        std::uint32_t value_count = 0;
        std::uint64_t offset = 0;
    } kept_record;
};

// Whether metric `metric` of the subject was computed, and so has a row in its tables: without
// states of its metrics, whether the subject succeeded.
inline bool metric_computed(const SubjectOutcome& outcome, std::size_t metric) {
    if (outcome.metric_states.empty()) return outcome.status == SubjectStatus::succeeded;
    return outcome.metric_states[metric] == MetricState::computed;
}

// Subject `outcome`'s combined values of metric `metric` of its cohort.
inline const CombinedValues& metric_values(const SubjectOutcome& outcome, std::size_t metric) {
    return outcome.values[metric];
}

// A subject's values at the skeleton's voxels, in the order of the skeleton's `voxels`, or why
// they could not be read.
struct SubjectSamples {
    std::vector<float> values;
    std::string error;  // one line; empty when `values` hold the subject's values
    // The image library's lines about its image, each ended by a line feed.
    std::string warnings;
    GeometryVerdict geometry;  // its image's against the skeleton's, once its header was read
    // Its image's files, hashed as they were read for its values; empty when they were not
    // read whole (a failure), and are to be hashed apart.
    std::vector<InputFile> image_files;
    int resource_fault = 0;  // as SubjectOutcome's, for `error`
};

// Reads a subject's image at `image_path` for the averages: opens it, checks its extents against
// the skeleton's before any of its data are read, then reads its values at the skeleton's voxels
// piece by piece. Prints nothing of its own (the image library may). Its own failure is
// returned, none reaches another subject; running out of memory is the reason "not enough
// memory to read image 'path'", which like any shortage of resources sets resource_fault.
SubjectSamples read_subject_samples(const std::string& image_path, const SharedInputs& inputs,
                                    const SkeletonVoxels& skeleton);

// read_subject_samples for each metric's image in turn, one per metric of the cohort; a metric
// that was not acquired is not read and its samples are empty, without an error.
std::vector<SubjectSamples> read_metric_samples(const Subject& subject, std::size_t metrics,
                                                const SharedInputs& inputs,
                                                const SkeletonVoxels& skeleton);

// Finishes a subject read by read_subject_samples, through both programs' stages: computes its
// averages and writes ID_ROIout.csv, byte for byte what skelvane_exe writes; then combines that
// table's numbers, as its text gives them, by the shared layout and writes ID_combined.csv,
// byte for byte what tractmerge_exe writes. When it could not be read, its outcome is that
// failure; when a table could not be written, the tables written before are removed. Every failure
// is caught and returned; running out of memory is the reason "not enough memory to <stage>".
SubjectOutcome finish_subject(const Subject& subject, const SharedInputs& inputs,
                              const SkeletonVoxels& skeleton, const AtlasRegions& regions,
                              const SubjectSamples& samples, const std::string& out_dir);

// Where the tables of each metric of a cohort go.
struct MetricOutputs {
    std::vector<std::string> names;    // the cohort's metrics, in its order
    std::vector<TableFolder> folders;  // the folder of each metric's tables
    bool name_in_reasons = false;      // a failure's reason starts with "metric NAME: "
};

// finish_subject for every metric of a subject read by read_metric_samples, each metric's
// tables in its folder of `outputs`. A metric that could not be read fails alone, on its reason,
// and the others are written; a metric not acquired is skipped. When a table could not be
// written, the tables of every metric written before are removed and the subject fails as a
// whole. The warnings of every metric read are kept; `error` is the first failed metric's reason.
SubjectOutcome finish_subject_metrics(const Subject& subject, const SharedInputs& inputs,
                                      const SkeletonVoxels& skeleton, const AtlasRegions& regions,
                                      const std::vector<SubjectSamples>& samples,
                                      const MetricOutputs& outputs);
