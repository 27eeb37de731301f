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

void run_both_stages(const Subject& subject, SharedLoad& shared, const std::string& out_dir,
                     SubjectOutcome& outcome) {
    if (shared_load_failed(shared)) return;
    std::string roi_text;
    {
        // One volume per running thread, kept from subject to subject: faulting in fresh pages
        // for every volume serialises the threads in the kernel.
        thread_local VoxelGrid image;
        read_reshape3D_into(subject.image_path, image);
        const SharedInputs* inputs = await_shared_inputs(shared);
        if (inputs == nullptr) return;
        check_same_extents("subject image", subject.image_path, image, "skeleton",
                           inputs->skeleton_path, inputs->skeleton);
        const SubjectRoiStats stats = roi_stats_for_subject(inputs->index, image);
        roi_text = subject_table_text(stats, inputs->table);
    }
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
