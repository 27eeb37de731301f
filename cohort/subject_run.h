#pragma once

#include <string>
#include <vector>

#include "cohort_subjects.h"
#include "combined_layout.h"
#include "input_files.h"
#include "shared_inputs.h"

enum class SubjectStatus {
    succeeded,
    failed,
    not_run,  // a shared image failed, which ends the whole run
    parked    // its values wait in the shared load for the atlas's index (finish_parked_subject)
};

// What became of one subject. On success `combined` holds the values of its combined table,
// by column of the shared layout; on failure `error` holds the one-line reason (a table written
// before the failure stays).
struct SubjectOutcome {
    SubjectStatus status = SubjectStatus::not_run;
    std::string error;
    // Lines of the combination plan about tracts that could not be computed (each ended by a
    // line feed); tractmerge_exe prints the same lines and still writes its table.
    std::string plan_problems;
    CombinedValues combined;
    // The files of its image as they were once its tables were written, hashed (run_cohort).
    std::vector<InputFile> image_files;
};

// Runs subject number `position` of the cohort through both programs' stages: checks its
// extents against the skeleton's before any of its data are read, then reads its values at the
// skeleton's voxels (its positive voxels while the skeleton is still loading); computes its
// averages and writes ID_ROIout.csv, byte for byte what skelvane_exe writes; then combines that
// table's numbers, as its text gives them, by the shared layout and writes ID_combined.csv, byte
// for byte what tractmerge_exe writes. When the atlas is not yet indexed once its values are
// read, or once reading them failed, the subject is parked in `shared` instead and the outcome
// is `parked`. Prints nothing of its own (the image library may). Every failure is caught and
// returned: none reaches another subject; running out of memory is the reason "not enough
// memory to <stage>". When a shared image fails, the subject is not run and its own failure, if
// any, is not reported.
SubjectOutcome run_subject(std::size_t position, const Subject& subject, SharedLoad& shared,
                           const std::string& out_dir);

// Takes the averages of a parked subject from its values and writes both its tables, as
// run_subject does, or gives its parked failure; `inputs` must be fully indexed.
SubjectOutcome finish_parked_subject(const Subject& subject, const SharedInputs& inputs,
                                     const ParkedSubject& parked, const std::string& out_dir);
