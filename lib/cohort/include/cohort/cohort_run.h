#pragma once

#include <string>
#include <vector>

#include "records/run_journal.h"
#include "running/cohort_progress.h"
#include "running/shared_inputs.h"
#include "running/subject_run.h"
#include "subjects/cohort_subjects.h"

// The one line of a run that stops because a subject's step met a shortage of resources
// (resource_shortage(error_number)) with `reason`: "stopped, the disk is full: cannot write ROI
// table 'out/s03_ROIout.csv': No space left on device; the subjects done are kept for --resume".
std::string resource_fault_line(int error_number, const std::string& reason);

class SubjectRecords;

// Loads the skeleton and the atlas of `inputs` (load_shared_images), then runs every subject on
// `jobs` threads, each read at the skeleton's voxels and finished (finish_subject_metrics) by the
// thread that took it; each that succeeded is recorded in `journal` (none: no journal). Returns
// the outcomes in subject order, each with its image's files hashed as read (after its tables
// when that failed) and its combined values by column of inputs.layout. Each subject, when done,
// reports to `progress` with the image library's warnings about its image, its failure as the
// line "subject 'ID': reason" and its combination plan's problems, each as a line "subject 'ID':
// ..."; the progress is finished before the function returns or throws, and the warnings about
// the skeleton and the atlas follow it.
// Throws RunError with the failure's one line when the skeleton or the atlas cannot be used; no
// subject is opened then. An exception that escapes a subject's own handling (running out of
// memory while recording its outcome) ends the run once the subjects being run are done. An
// atlas or subject of other geometry than the skeleton's fails as other images do, unless
// inputs.ignore_geometry, which makes it a warning; the atlas's verdict goes to
// `atlas_geometry`. With `metrics`, every metric of a subject is read by the thread that took it
// and its tables go to the metric's folder.
// A subject that fails for a shortage of resources (SubjectOutcome::resource_fault) ends the run
// as well, with resource_fault_line: no further subject is read, and it is neither reported nor
// recorded in the journal; the subjects that other threads are running are finished first.
// With `records`, each subject's parts of provenance.json go there once it is reported
// (SubjectRecords::keep), and its outcome keeps its numbers and its status.
std::vector<SubjectOutcome> run_cohort(const std::vector<Subject>& subjects,
                                       const SharedInputs& inputs, const std::string& out_dir,
                                       int jobs, CohortProgress& progress,
                                       GeometryVerdict& atlas_geometry, RunJournal* journal,
                                       const MetricOutputs* metrics = nullptr,
                                       SubjectRecords* records = nullptr);
