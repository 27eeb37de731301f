#include "cohort/cohort_run.h"

#include <cstddef>
#include <utility>

#include "common/run_error.h"
#include "common/text_file.h"
#include "digest/input_files.h"
#include "records/provenance.h"
#include "running/parallel_for.h"

namespace {

std::string outcome_messages(const Subject& subject, const SubjectOutcome& outcome,
                             const MetricOutputs& outputs) {
    const std::string prefix = subject_name(subject) + ": ";
    std::string messages;
    for (const std::string& line : text_lines(outcome.warnings)) messages += prefix + line + "\n";
    if (outcome.metric_states.empty()) {
        if (outcome.status == SubjectStatus::failed) {
            return messages + prefix + outcome.error + "\n";
        }
    } else {
        // Each metric that failed on a line of its own, as the metric's tables lack the subject.
        for (std::size_t metric = 0; metric < outcome.metric_states.size(); ++metric) {
            if (outcome.metric_states[metric] != MetricState::failed) continue;
            messages += prefix +
                        (outputs.name_in_reasons ? "metric " + outputs.names[metric] + ": " : "") +
                        outcome.metric_errors[metric] + "\n";
        }
    }
    for (const std::string& line : text_lines(outcome.plan_problems)) {
        messages += prefix + line + "\n";
    }
    return messages;
}

// A subject that failed for want of the run's resources is not the subject's failure: it ends
// the run, and is neither reported nor recorded.
void stop_on_resource_fault(int resource_fault, const std::string& reason) {
    if (resource_fault != 0) {
        throw SystemCallError(resource_fault_line(resource_fault, reason), resource_fault);
    }
}

// What the threads of one cohort run share. All of it is only read, but for element i of
// `outcomes`, which the thread that took subject i alone writes, `progress`, which any thread
// may report to, and the journal, which any thread may record in.
struct CohortRun {
    const std::vector<Subject>& subjects;
    const SharedInputs& inputs;
    const SharedImages& images;
    const MetricOutputs& outputs;
    std::vector<SubjectOutcome>& outcomes;
    CohortProgress& progress;
    RunJournal* journal;
    // Where each finished subject's record goes; none: it stays in its outcome.
    SubjectRecords* records;
};

// Reads subject i, finishes it, stores its outcome with its images' files hashed, records it in
// the journal when it succeeded, and reports it; a shortage of resources met on the way ends the
// run instead (stop_on_resource_fault).
void run_subject(const CohortRun& run, std::size_t i) {
    const Subject& subject = run.subjects[i];
    const MetricOutputs& outputs = run.outputs;
    const std::vector<SubjectSamples> samples =
        read_metric_samples(subject, outputs.names.size(), run.inputs, run.images.skeleton);
    for (const SubjectSamples& metric : samples) {
        stop_on_resource_fault(metric.resource_fault, metric.error);
    }
    SubjectOutcome outcome = finish_subject_metrics(subject, run.inputs, run.images.skeleton,
                                                    run.images.regions, samples, outputs);
    stop_on_resource_fault(outcome.resource_fault, outcome.error);
    // Each image's files were hashed as they were read; one whose reading failed or never
    // began is hashed here, where the hashing overlaps the others' work and its image is
    // likely still in the page cache.
    const std::size_t metrics = outputs.names.size();
    for (std::size_t metric = 0; metric < metrics; ++metric) {
        if (!acquired(subject, metric)) continue;
        std::vector<InputFile> files =
            metric < samples.size() && !samples[metric].image_files.empty()
                ? samples[metric].image_files
                : hashed_image_inputs("subject image", metric_image(subject, metric));
        for (InputFile& file : files) outcome.image_files.push_back(std::move(file));
    }
    if (run.journal && outcome.status == SubjectStatus::succeeded) {
        run.journal->record(subject, outcome);
    }
    report_subject_done(run.progress, outcome_messages(subject, outcome, outputs));
    if (run.records) run.records->keep(subject, outcome);
    run.outcomes[i] = std::move(outcome);
}

}  // namespace

std::string resource_fault_line(int error_number, const std::string& reason) {
    return std::string("stopped, ") + resource_shortage(error_number) + ": " + reason +
           "; the subjects done are kept for --resume";
}

std::vector<SubjectOutcome> run_cohort(const std::vector<Subject>& subjects,
                                       const SharedInputs& inputs, const std::string& out_dir,
                                       int jobs, CohortProgress& progress,
                                       GeometryVerdict& atlas_geometry, RunJournal* journal,
                                       const MetricOutputs* metrics, SubjectRecords* records) {
    std::vector<SubjectOutcome> outcomes(subjects.size());
    std::string shared_warnings;
    // They name their images, and they are told once the progress line is finished.
    const auto finish = [&] {
        finish_progress(progress);
        progress.report.image_warnings(shared_warnings);
    };
    try {
        GeometryVerdict verdict;
        const SharedImages images = load_shared_images(inputs, shared_warnings, verdict);
        // The metrics of each subject and where their tables go; none: a plain list's one
        // metric, in out_dir.
        const MetricOutputs outputs =
            metrics ? *metrics : MetricOutputs{{plain_list_metric}, {out_dir}, false};
        const CohortRun run{subjects, inputs,   images,  outputs,
                            outcomes, progress, journal, records};
        parallel_for(subjects.size(), jobs, [&](std::size_t i) { run_subject(run, i); });
        atlas_geometry = verdict;
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return outcomes;
}
