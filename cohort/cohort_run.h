#pragma once

#include <string>
#include <vector>

#include "cohort_progress.h"
#include "cohort_subjects.h"
#include "image/image_options.h"
#include "label_table.h"
#include "subject_run.h"

// Runs every subject (run_subject) on `jobs` threads, two of which first load the skeleton
// and the atlas while the others start on subjects; subjects parked until the atlas is
// indexed are finished by whichever thread comes by next. Returns the outcomes in subject
// order, each with its image's files hashed after its tables. Every image is opened with
// `image_options`. Each subject, when done, reports to `progress` with the image library's
// warnings about its image, its failure as the line "subject 'ID': reason" and its combination
// plan's problems, each as a line "subject 'ID': ..."; the progress is finished before the
// function returns or throws, and the warnings about the skeleton and the atlas follow it.
// Throws RunError when the skeleton or the atlas cannot be used; no subject table is
// written then.
std::vector<SubjectOutcome> run_cohort(const std::vector<Subject>& subjects, LabelTable table,
                                       const std::string& skeleton_path,
                                       const std::string& atlas_path,
                                       const ImageOptions& image_options,
                                       const std::string& out_dir, int jobs,
                                       CohortProgress& progress);
