#pragma once

#include <string>
#include <vector>

#include "cohort_subjects.h"
#include "input_files.h"
#include "roi_maps.h"
#include "shared_inputs.h"

enum class SubjectStatus {
    succeeded,
    failed,
    not_run,  // a shared image failed, which ends the whole run
    parked    // its values wait in the shared load for the atlas's index (finish_parked_subject)
};

// What became of one subject. On success `combined` holds the maps of its combined table;
// on failure `error` holds the one-line reason (a table written before the failure stays).
struct SubjectOutcome {
    SubjectStatus status = SubjectStatus::not_run;
    std::string error;
    // Lines of the combination plan about tracts that could not be computed (each ended by a
    // line feed); tractmerge_exe prints the same lines and still writes its table.
    std::string plan_problems;
    // The image library's lines about its image (a name that several files share, ...), each
    // ended by a line feed.
    std::string warnings;
    RoiMaps combined;
    // The files of its image as they were once its tables were written, hashed (run_cohort).
    std::vector<InputFile> image_files;
};

// Runs subject number `position` of the cohort through both programs' stages: checks its
// extents against the skeleton's before any of its data are read, then reads its values at the
// skeleton's voxels (its positive voxels while the skeleton is still loading); computes its
// averages and writes ID_ROIout.csv, byte for byte what skelvane_exe writes; then reads that
// table's text, applies the combination plan and writes ID_combined.csv, byte for byte what
// tractmerge_exe writes. When the atlas is not yet indexed once its values are read, or once
// reading them failed, the subject is parked in `shared` instead and the outcome is `parked`.
// Prints nothing: the image library's warnings go with the outcome, or with the parked subject.
// Every failure is caught and returned: none reaches another subject. When a shared image
// fails, the subject is not run and its own failure, if any, is not reported.
SubjectOutcome run_subject(std::size_t position, const Subject& subject, SharedLoad& shared,
                           const std::string& out_dir);

// Takes the averages of a parked subject from its values and writes both its tables, as
// run_subject does, or gives its parked failure; `inputs` must be fully indexed.
SubjectOutcome finish_parked_subject(const Subject& subject, const SharedInputs& inputs,
                                     const ParkedSubject& parked, const std::string& out_dir);
