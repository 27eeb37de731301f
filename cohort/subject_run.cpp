#include "subject_run.h"

#include <exception>
#include <sstream>
#include <utility>

#include "combination_plan.h"
#include "combined_table_writer.h"
#include "image/volume_loader.h"
#include "output_folder.h"
#include "roi_single_pass.h"
#include "skeleton_index_loading.h"
#include "subject_table_reader.h"
#include "subject_table_writer.h"
#include "table_file.h"

namespace {

std::string roi_table_path(const std::string& out_dir, const Subject& subject) {
    return output_path(out_dir, subject.id + "_ROIout.csv");
}

std::string combined_table_path(const std::string& out_dir, const Subject& subject) {
    return output_path(out_dir, subject.id + "_combined.csv");
}

// A subject is refused by its extents before any of its data are read. Once the skeleton is
// indexed, only its skeleton voxels are kept, piece by piece; before that its positive voxels
// are, so that its thread need not wait for the skeleton. nullptr when a shared image failed.
const SharedInputs* read_skeleton_values(const Subject& subject, SharedLoad& shared,
                                         std::vector<float>& samples, std::ostream& warnings) {
    OpenImage image(subject.image_path, shared.inputs.image_options, warnings);
    const Extents* skeleton_extents = await_skeleton_extents(shared);
    if (skeleton_extents == nullptr) return nullptr;
    check_subject_extents(image, shared.inputs.skeleton_path, *skeleton_extents);
    const SharedInputs* inputs = skeleton_voxels_if_ready(shared);
    if (inputs != nullptr) {
        samples = image.read_voxels_at(inputs->index.voxels);
        return inputs;
    }
    const SparseVolume volume = image.read_positive_voxels();
    inputs = await_skeleton_voxels(shared);
    if (inputs == nullptr) return nullptr;
    samples = skeleton_values(inputs->index, volume);
    return inputs;
}

void write_both_tables(const Subject& subject, const SharedInputs& inputs,
                       const std::vector<float>& samples, const std::string& out_dir,
                       SubjectOutcome& outcome) {
    const std::string roi_text =
        subject_table_text(roi_stats_for_samples(inputs.index, samples), inputs.table);
    const std::string roi_path = roi_table_path(out_dir, subject);
    write_table_file(roi_path, roi_text);

    map_table_text(roi_text, outcome.combined.averages, outcome.combined.voxel_counts);
    // The step lines would interleave across subjects and tell nothing per subject.
    std::ostream discarded(nullptr);
    std::ostringstream problems;
    apply_combination_plan(outcome.combined, roi_path, discarded, problems);
    outcome.plan_problems = problems.str();
    write_table_file(combined_table_path(out_dir, subject),
                     combined_table_text(outcome.combined.averages, outcome.combined.voxel_counts));
    outcome.status = SubjectStatus::succeeded;
}

void run_both_stages(std::size_t position, const Subject& subject, SharedLoad& shared,
                     const std::string& out_dir, SubjectOutcome& outcome,
                     std::ostringstream& warnings) {
    if (shared_load_failed(shared)) return;
    std::vector<float> samples;
    const SharedInputs* inputs = read_skeleton_values(subject, shared, samples, warnings);
    if (inputs == nullptr) return;
    ParkedSubject parked{position, std::move(samples), std::string(), warnings.str()};
    switch (park_until_indexed(shared, parked)) {
        case Parking::failed:
            return;
        case Parking::parked:
            outcome.status = SubjectStatus::parked;
            return;
        case Parking::indexed:
            outcome.warnings = parked.warnings;
            write_both_tables(subject, *inputs, parked.samples, out_dir, outcome);
            return;
    }
}

SubjectOutcome failed_outcome(const std::string& error, const std::string& warnings) {
    SubjectOutcome outcome;
    outcome.status = SubjectStatus::failed;
    outcome.error = error;
    outcome.warnings = warnings;
    return outcome;
}

}  // namespace

SubjectOutcome run_subject(std::size_t position, const Subject& subject, SharedLoad& shared,
                           const std::string& out_dir) {
    SubjectOutcome outcome;
    std::ostringstream warnings;
    try {
        run_both_stages(position, subject, shared, out_dir, outcome, warnings);
    } catch (const std::exception& error) {
        // A subject image can fail for the same reason as a shared one (FSLOUTPUTTYPE unset,
        // say); the run then ends on the shared failure alone, not on a line per subject. So
        // the failure is told only once the shared images are indexed, parked until then
        // rather than holding the thread.
        ParkedSubject parked{position, {}, failure_naming_the_image(error), warnings.str()};
        switch (park_until_indexed(shared, parked)) {
            case Parking::failed:
                return SubjectOutcome();
            case Parking::parked:
                outcome = SubjectOutcome();
                outcome.status = SubjectStatus::parked;
                return outcome;
            case Parking::indexed:
                return failed_outcome(parked.error, parked.warnings);
        }
    }
    return outcome;
}

SubjectOutcome finish_parked_subject(const Subject& subject, const SharedInputs& inputs,
                                     const ParkedSubject& parked, const std::string& out_dir) {
    if (!parked.error.empty()) return failed_outcome(parked.error, parked.warnings);
    SubjectOutcome outcome;
    outcome.warnings = parked.warnings;
    try {
        write_both_tables(subject, inputs, parked.samples, out_dir, outcome);
    } catch (const std::exception& error) {
        return failed_outcome(error.what(), parked.warnings);
    }
    return outcome;
}
