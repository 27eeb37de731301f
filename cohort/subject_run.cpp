#include "subject_run.h"

#include <exception>
#include <sstream>

#include "combination_plan.h"
#include "combined_table_writer.h"
#include "grid_extents.h"
#include "output_folder.h"
#include "roi_single_pass.h"
#include "subject_table_reader.h"
#include "subject_table_writer.h"
#include "table_file.h"
#include "volume_loader.h"

namespace {

// While the shared images are still loading, a subject is read whole so that its thread
// need not wait; once they are indexed, only its skeleton voxels are kept, piece by piece.
SubjectRoiStats subject_stats(const Subject& subject, SharedLoad& shared,
                              const SharedInputs*& inputs) {
    inputs = shared_inputs_if_ready(shared);
    if (inputs != nullptr) {
        const SharedInputs& ready = *inputs;
        return roi_stats_for_samples(
            ready.index,
            read_voxels_at(subject.image_path, ready.index.voxels, [&](const VoxelGrid& extents) {
                check_same_extents("subject image", subject.image_path, extents, "skeleton",
                                   ready.skeleton_path, ready.skeleton);
            }));
    }
    const VoxelGrid image = read_reshape3D(subject.image_path);
    inputs = await_shared_inputs(shared);
    if (inputs == nullptr) return SubjectRoiStats();
    check_same_extents("subject image", subject.image_path, image, "skeleton",
                       inputs->skeleton_path, inputs->skeleton);
    return roi_stats_for_subject(inputs->index, image);
}

void run_both_stages(const Subject& subject, SharedLoad& shared, const std::string& out_dir,
                     SubjectOutcome& outcome) {
    if (shared_load_failed(shared)) return;
    const SharedInputs* inputs = nullptr;
    const SubjectRoiStats stats = subject_stats(subject, shared, inputs);
    if (inputs == nullptr) return;
    const std::string roi_text = subject_table_text(stats, inputs->table);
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

}  // namespace

std::string roi_table_path(const std::string& out_dir, const Subject& subject) {
    return output_path(out_dir, subject.id + "_ROIout.csv");
}

std::string combined_table_path(const std::string& out_dir, const Subject& subject) {
    return output_path(out_dir, subject.id + "_combined.csv");
}

SubjectOutcome run_subject(const Subject& subject, SharedLoad& shared, const std::string& out_dir) {
    SubjectOutcome outcome;
    try {
        run_both_stages(subject, shared, out_dir, outcome);
    } catch (const std::exception& error) {
        outcome = SubjectOutcome();
        // A subject image can fail for the same reason as a shared one (FSLOUTPUTTYPE unset,
        // say); the run then ends on the shared failure alone, not on a line per subject.
        if (await_shared_inputs(shared) == nullptr) return outcome;
        outcome.status = SubjectStatus::failed;
        outcome.error = error.what();
    }
    return outcome;
}
