#include "cohort_run.h"

#include "input_files.h"
#include "parallel_for.h"
#include "run_error.h"
#include "text_file.h"

namespace {

std::string outcome_messages(const Subject& subject, const SubjectOutcome& outcome) {
    const std::string prefix = "subject '" + subject.id + "': ";
    if (outcome.status == SubjectStatus::failed) return prefix + outcome.error + "\n";
    std::string messages;
    for (const std::string& line : text_lines(outcome.plan_problems)) {
        messages += prefix + line + "\n";
    }
    return messages;
}

}  // namespace

std::vector<SubjectOutcome> run_cohort(const std::vector<Subject>& subjects, LabelTable table,
                                       const std::string& skeleton_path,
                                       const std::string& atlas_path, const std::string& out_dir,
                                       int jobs, CohortProgress& progress) {
    SharedLoad shared;
    shared.inputs.table = std::move(table);
    shared.inputs.skeleton_path = skeleton_path;
    shared.atlas_path = atlas_path;

    // Tasks 0 and 1 are claimed before any subject, so no thread waits on an image that no
    // thread is loading, and with one job the run is plainly sequential.
    constexpr std::size_t shared_tasks = 2;
    std::vector<SubjectOutcome> outcomes(subjects.size());
    parallel_for(subjects.size() + shared_tasks, jobs, [&](std::size_t task) {
        if (task < shared_tasks) {
            load_shared_image(shared, task == 0 ? SharedImage::skeleton : SharedImage::atlas);
            return;
        }
        const std::size_t i = task - shared_tasks;
        outcomes[i] = run_subject(subjects[i], shared, out_dir);
        if (outcomes[i].status == SubjectStatus::not_run) return;
        // Here the hashing of one subject overlaps the others' work, and its image is likely
        // still in the page cache.
        outcomes[i].image_files = hashed_image_inputs("subject image", subjects[i].image_path);
        report_subject_done(progress, outcome_messages(subjects[i], outcomes[i]));
    });
    finish_progress(progress);
    if (!shared.error.empty()) throw RunError(shared.error);
    return outcomes;
}
