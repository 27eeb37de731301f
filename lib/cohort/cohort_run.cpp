#include "cohort/cohort_run.h"

#include <memory>
#include <utility>

#include "cohort/input_files.h"
#include "cohort/provenance.h"
#include "common/run_error.h"
#include "common/text_file.h"

namespace {

// Subjects read ahead of the run's start, per worker.
constexpr std::size_t max_waiting_subjects = 8;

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

}  // namespace

void CohortWorker::run(std::size_t i) {
    // After the start or a shared image failed, no subject is opened: the run ends on that
    // failure.
    run_.start.get_if_published();
    run_.images.throw_if_failed();
    const Subject& subject = run_.subjects[i];
    read_.push_back(ReadSubject{
        i, read_metric_samples(subject, outputs_.names.size(), run_.inputs, run_.images)});
    if (run_.start.get_if_published()) {
        if (const AtlasRegions* regions = run_.images.atlas_regions_if_published()) {
            finish_read(*regions);
            return;
        }
    }
    // The start's checks take longer the more subjects a cohort has: a worker that got this far
    // ahead of them waits, so that the subjects waiting with it hold a few subjects' samples,
    // not a share of the cohort.
    if (read_.size() >= max_waiting_subjects) finish();
}

void CohortWorker::finish() {
    run_.start.get();
    finish_read(run_.images.atlas_regions());
}

void CohortWorker::finish_read(const AtlasRegions& regions) {
    const SkeletonVoxels& skeleton = run_.images.skeleton_voxels();
    // Taken out first, so that a subject is never finished twice, even when reporting one of
    // them throws.
    std::vector<ReadSubject> ready;
    ready.swap(read_);
    for (const ReadSubject& read : ready) {
        const Subject& subject = run_.subjects[read.position];
        SubjectOutcome& outcome = run_.outcomes[read.position];
        outcome =
            finish_subject_metrics(subject, run_.inputs, skeleton, regions, read.samples, outputs_);
        // Each image's files were hashed as they were read; one whose reading failed or never
        // began is hashed here, where the hashing overlaps the others' work and its image is
        // likely still in the page cache.
        const std::size_t metrics = outputs_.names.size();
        for (std::size_t metric = 0; metric < metrics; ++metric) {
            if (!acquired(subject, metric)) continue;
            std::vector<InputFile> files =
                metric < read.samples.size() && !read.samples[metric].image_files.empty()
                    ? read.samples[metric].image_files
                    : hashed_image_inputs("subject image", metric_image(subject, metric));
            for (InputFile& file : files) outcome.image_files.push_back(std::move(file));
        }
        RunJournal* journal = run_.start.get();
        if (journal && outcome.status == SubjectStatus::succeeded)
            journal->record(subject, outcome);
        report_subject_done(run_.progress, outcome_messages(subject, outcome, outputs_));
        if (run_.records) run_.records->keep(subject, outcome);
    }
}

std::vector<SubjectOutcome> run_cohort(const std::vector<Subject>& subjects,
                                       const SharedInputs& inputs, SharedImageLoader& loader,
                                       const std::string& out_dir, int jobs,
                                       CohortProgress& progress, GeometryVerdict& atlas_geometry,
                                       const RunStart& start, const MetricOutputs* metrics,
                                       SubjectRecords* records) {
    std::vector<SubjectOutcome> outcomes(subjects.size());
    // They name their images, and they are told once the progress line is finished.
    const auto finish = [&] {
        finish_progress(progress);
        progress.out << loader.warnings() << std::flush;
    };
    try {
        const CohortRun run{subjects, inputs,  loader.images(), out_dir, outcomes,
                            progress, metrics, start,           records};
        // Every worker's finish() waits for the start and the atlas's regions, so a start or a
        // shared image that failed is thrown here.
        parallel_for_workers(subjects.size(), jobs,
                             [&] { return std::make_unique<CohortWorker>(run); });
    } catch (...) {
        // A run that never started tells nothing: its starter reports why. It may have failed
        // after a worker saw a shared image fail, so it is waited for first.
        start.get();
        try {
            throw;
        } catch (const SharedImageFailed& failed) {
            finish();
            throw RunError(failed.line);
        } catch (...) {
            finish();
            throw;
        }
    }
    finish();
    atlas_geometry = loader.atlas_geometry();
    return outcomes;
}
