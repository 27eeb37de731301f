#include "cohort_run.h"

#include <optional>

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

    std::vector<SubjectOutcome> outcomes(subjects.size());
    const auto report = [&](std::size_t i) {
        // Here the hashing of one subject overlaps the others' work, and its image is likely
        // still in the page cache.
        outcomes[i].image_files = hashed_image_inputs("subject image", subjects[i].image_path);
        report_subject_done(progress, outcome_messages(subjects[i], outcomes[i]));
    };
    // Tasks 0 and 1 are claimed before any subject, so no thread waits on an image that no
    // thread is loading, and with one job the run is plainly sequential.
    constexpr std::size_t shared_tasks = 2;
    parallel_for(subjects.size() + shared_tasks, jobs, [&](std::size_t task) {
        if (task < shared_tasks) {
            load_shared_image(shared, task == 0 ? SharedImage::skeleton : SharedImage::atlas);
        } else {
            const std::size_t i = task - shared_tasks;
            outcomes[i] = run_subject(i, subjects[i], shared, out_dir);
            const SubjectStatus status = outcomes[i].status;
            if (status != SubjectStatus::not_run && status != SubjectStatus::parked) report(i);
        }
        // Subjects parked while the atlas loaded are finished by whichever threads come by
        // once it is indexed; the thread that indexed it comes by before it takes another task.
        while (std::optional<ParkedSubject> parked = take_parked(shared)) {
            const std::size_t i = parked->subject;
            outcomes[i] =
                finish_parked_subject(subjects[i], shared.inputs, parked->samples, out_dir);
            report(i);
        }
    });
    // Parked subjects of a run whose atlas failed were dropped unrun.
    for (SubjectOutcome& outcome : outcomes) {
        if (outcome.status == SubjectStatus::parked) outcome = SubjectOutcome();
    }
    finish_progress(progress);
    if (!shared.error.empty()) throw RunError(shared.error);
    return outcomes;
}
