#include "cohort_run.h"

#include <algorithm>
#include <optional>
#include <utility>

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
                                       const CombinedLayout& layout,
                                       const std::string& skeleton_path,
                                       const std::string& atlas_path, const std::string& out_dir,
                                       int jobs, CohortProgress& progress) {
    SharedLoad shared;
    shared.inputs.table = std::move(table);
    shared.inputs.layout = &layout;
    shared.inputs.skeleton_path = skeleton_path;
    shared.atlas_path = atlas_path;

    std::vector<SubjectOutcome> outcomes(subjects.size());
    const auto report = [&](std::size_t i) {
        // Here the hashing of one subject overlaps the others' work, and its image is likely
        // still in the page cache.
        outcomes[i].image_files = hashed_image_inputs("subject image", subjects[i].image_path);
        report_subject_done(progress, outcome_messages(subjects[i], outcomes[i]));
    };
    // The skeleton is claimed first, so no thread waits on an image that no thread is loading.
    // The atlas is read at the skeleton's voxels and so waits for them: it comes right after
    // the first subjects, when the skeleton is most likely indexed, instead of holding a thread
    // from the start. With one job the run is plainly sequential.
    const std::size_t atlas_task =
        std::min(static_cast<std::size_t>(std::max(jobs, 1)) - 1, subjects.size()) + 1;
    const auto run_task = [&](std::size_t task) {
        if (task == 0 || task == atlas_task) {
            load_shared_image(shared, task == 0 ? SharedImage::skeleton : SharedImage::atlas);
        } else {
            const std::size_t i = task - (task < atlas_task ? 1 : 2);
            SubjectOutcome outcome = run_subject(i, subjects[i], shared, out_dir);
            // A parked subject belongs to whichever thread takes it, which may already have
            // stored and reported its outcome: this thread leaves it alone.
            if (outcome.status != SubjectStatus::parked) {
                outcomes[i] = std::move(outcome);
                if (outcomes[i].status != SubjectStatus::not_run) report(i);
            }
        }
        // Subjects parked while the atlas loaded are finished by whichever threads come by
        // once it is indexed; the thread that indexed it comes by before it takes another task.
        while (std::optional<ParkedSubject> parked = take_parked(shared)) {
            const std::size_t i = parked->subject;
            outcomes[i] = finish_parked_subject(subjects[i], shared.inputs, *parked, out_dir);
            report(i);
        }
    };
    try {
        parallel_for(subjects.size() + 2, jobs, run_task);
    } catch (...) {
        finish_progress(progress);
        throw;
    }
    finish_progress(progress);
    if (!shared.error.empty()) throw RunError(shared.error);
    return outcomes;
}
