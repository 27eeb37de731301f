#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cohort/cohort_progress.h"
#include "cohort/cohort_subjects.h"
#include "cohort/parallel_for.h"
#include "cohort/published.h"
#include "cohort/run_journal.h"
#include "cohort/shared_inputs.h"
#include "cohort/subject_run.h"

// What a cohort run waits for before it finishes any subject, while it already reads them:
// the journal that each subject that succeeded is recorded in (none: no journal), published
// once the output folder is ready for the tables; or the failure that ends the run before any
// subject is finished, which whoever publishes it reports.
using RunStart = Published<RunJournal*>;

class SubjectRecords;

// Runs every subject on `jobs` threads (CohortWorker) while the skeleton and the atlas of
// `inputs` load on `loader`'s thread, which the caller starts as early as it can so that the
// load overlaps its own work before the run; `inputs` must be the loader's. Subjects are read
// from the start, finished only once `start` is published. Returns the outcomes in subject
// order, each with its image's files hashed as read (after its tables when that failed) and its
// combined values by column of inputs.layout. Each subject, when done, reports to `progress`
// with the image library's warnings about its image, its failure as the line "subject 'ID':
// reason" and its combination plan's problems, each as a line "subject 'ID': ..."; the
// progress is finished before the function returns or throws, and the warnings about the
// skeleton and the atlas follow it.
// Once `start` failed, throws that failure, having finished and reported nothing; otherwise
// throws RunError with the failure's one line when the skeleton or the atlas cannot be used;
// no subject table is written and no subject reported then. An exception that escapes a
// subject's own handling (running out of memory while recording its outcome) ends the run once
// the subjects being run are done. An atlas or subject of other geometry than the skeleton's
// fails as other images do, unless inputs.ignore_geometry, which makes it a warning; the
// atlas's verdict goes to `atlas_geometry`. With `metrics`, every metric of a subject is read by
// the worker that took it and its tables go to the metric's folder (finish_subject_metrics).
// With `records`, each subject's parts of provenance.json go there once it is reported
// (SubjectRecords::keep), and its outcome keeps its numbers and its status.
std::vector<SubjectOutcome> run_cohort(const std::vector<Subject>& subjects,
                                       const SharedInputs& inputs, SharedImageLoader& loader,
                                       const std::string& out_dir, int jobs,
                                       CohortProgress& progress, GeometryVerdict& atlas_geometry,
                                       const RunStart& start,
                                       const MetricOutputs* metrics = nullptr,
                                       SubjectRecords* records = nullptr);

// What the workers of one cohort run share. All of it is only read, but for element i of
// `outcomes`, which the worker that took subject i alone writes, and `progress`, which any
// thread may report to.
struct CohortRun {
    const std::vector<Subject>& subjects;
    const SharedInputs& inputs;
    const SharedImages& images;
    const std::string& out_dir;
    std::vector<SubjectOutcome>& outcomes;
    CohortProgress& progress;
    // The metrics of each subject and where their tables go; none: the one metric, in out_dir.
    const MetricOutputs* metrics = nullptr;
    // Waited for before any subject is finished.
    const RunStart& start;
    // Where each finished subject's record goes; none: it stays in its outcome.
    SubjectRecords* records = nullptr;
};

// The subjects of one thread of a cohort run. run(i) reads subject i (read_metric_samples);
// the subjects a worker has read wait with it, in the order read, until the run's start and the
// atlas's regions are published, while it goes on to its next subjects; then each is finished
// (finish_subject_metrics), its outcome stored with its images' files hashed, recorded in the
// journal when it succeeded, and reported. finish() waits for the start and the regions and
// finishes the subjects still waiting. Once the start failed, run and finish throw its failure, and
// once a shared image failed, SharedImageFailed: no further subject is read, and none that waits is
// finished or reported.
class CohortWorker : public PoolWorker {
  public:
    explicit CohortWorker(const CohortRun& run)
        : run_(run),
          outputs_(run.metrics ? *run.metrics
                               : MetricOutputs{{plain_list_metric}, {run.out_dir}, false}) {}
    void run(std::size_t i) override;
    void finish() override;

  private:
    struct ReadSubject {
        std::size_t position;                 // in the cohort
        std::vector<SubjectSamples> samples;  // one per metric, up to the first that failed
    };

    void finish_read(const AtlasRegions& regions);

    const CohortRun& run_;
    const MetricOutputs outputs_;  // run_.metrics, or else a plain list's one metric in out_dir
    std::vector<ReadSubject> read_;
};
