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
    not_run  // a shared image failed, which ends the whole run
};

// What became of one subject. On success `combined` holds the maps of its combined table;
// on failure `error` holds the one-line reason (a table written before the failure stays).
struct SubjectOutcome {
    SubjectStatus status = SubjectStatus::not_run;
    std::string error;
    // Lines of the combination plan about tracts that could not be computed (each ended by a
    // line feed); tractmerge_exe prints the same lines and still writes its table.
    std::string plan_problems;
    RoiMaps combined;
    // The files of its image as they were once its tables were written, hashed (run_cohort).
    std::vector<InputFile> image_files;
};

// The output paths of a subject in `out_dir`: ID_ROIout.csv and ID_combined.csv.
std::string roi_table_path(const std::string& out_dir, const Subject& subject);
std::string combined_table_path(const std::string& out_dir, const Subject& subject);

// Runs one subject through both programs' stages: loads its image, waits for the shared
// images, checks its extents against the skeleton, computes its averages and writes
// ID_ROIout.csv, byte for byte what skelvane_exe writes; then reads that table's text,
// applies the combination plan and writes ID_combined.csv, byte for byte what tractmerge_exe
// writes. Prints nothing of its own (the image library may). Every failure is caught and
// returned: none reaches another subject. When a shared image fails, the subject is not run
// and its own failure, if any, is not reported.
SubjectOutcome run_subject(const Subject& subject, SharedLoad& shared, const std::string& out_dir);
