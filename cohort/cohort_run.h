#pragma once

#include <string>
#include <vector>

#include "cohort_progress.h"
#include "cohort_subjects.h"
#include "combined_layout.h"
#include "label_table.h"
#include "subject_run.h"

// Runs every subject (run_subject) on `jobs` threads, two of which first load the skeleton
// and the atlas while the others start on subjects; subjects parked until the atlas is
// indexed are finished by whichever thread comes by next. Returns the outcomes in subject
// order, each with its image's files hashed after its tables and its combined values by
// column of `layout`, which must be the layout of `table`'s combined tables and outlive the
// call. Each subject, when done, reports to `progress` with its failure as the line
// "subject 'ID': reason" and its combination plan's problems as lines "subject 'ID': ...";
// the progress is finished before the function returns or throws.
// Throws RunError when the skeleton or the atlas cannot be used; no subject table is
// written then. An exception that escapes a subject's own handling (running out of memory
// while recording its outcome) ends the run once the subjects being run are done.
std::vector<SubjectOutcome> run_cohort(const std::vector<Subject>& subjects, LabelTable table,
                                       const CombinedLayout& layout,
                                       const std::string& skeleton_path,
                                       const std::string& atlas_path, const std::string& out_dir,
                                       int jobs, CohortProgress& progress);
