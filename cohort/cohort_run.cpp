#include "cohort_run.h"

#include <algorithm>
#include <optional>

#include "input_files.h"
#include "parallel_for.h"
#include "run_error.h"
#include "text_file.h"

namespace {

std::string outcome_messages(const Subject& subject, const SubjectOutcome& outcome) {
    const std::string prefix = "subject '" + subject.id + "': ";
    std::string messages;
    for (const std::string& line : text_lines(outcome.warnings)) messages += prefix + line + "\n";
    if (outcome.status == SubjectStatus::failed) return messages + prefix + outcome.error + "\n";
    for (const std::string& line : text_lines(outcome.plan_problems)) {
        messages += prefix + line + "\n";
    }
    return messages;
}

}  // namespace

std::vector<SubjectOutcome> run_cohort(const std::vector<Subject>& subjects, LabelTable table,
                                       const std::string& skeleton_path,
                                       const std::string& atlas_path,
                                       const ImageOptions& image_options,
                                       const std::string& out_dir, int jobs,
                                       CohortProgress& progress) {
    SharedLoad shared;
    shared.inputs.table = std::move(table);
    shared.inputs.skeleton_path = skeleton_path;
    shared.inputs.image_options = image_options;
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
    parallel_for(subjects.size() + 2, jobs, [&](std::size_t task) {
        if (task == 0 || task == atlas_task) {
            load_shared_image(shared, task == 0 ? SharedImage::skeleton : SharedImage::atlas);
        } else {
            const std::size_t i = task - (task < atlas_task ? 1 : 2);
            outcomes[i] = run_subject(i, subjects[i], shared, out_dir);
            const SubjectStatus status = outcomes[i].status;
            if (status != SubjectStatus::not_run && status != SubjectStatus::parked) report(i);
        }
        // Subjects parked while the atlas loaded are finished by whichever threads come by
        // once it is indexed; the thread that indexed it comes by before it takes another task.
        while (std::optional<ParkedSubject> parked = take_parked(shared)) {
            const std::size_t i = parked->subject;
            outcomes[i] = finish_parked_subject(subjects[i], shared.inputs, *parked, out_dir);
            report(i);
        }
    });
    finish_progress(progress);
    // They name their images, and they are told once no thread writes any more.
    progress.out << shared.warnings << std::flush;
    if (!shared.error.empty()) throw RunError(shared.error);
    return outcomes;
}
