#pragma once

#include <string>
#include <vector>

#include "cohort/cohort_subjects.h"
#include "cohort/input_files.h"
#include "cohort/shared_inputs.h"
#include "roi/roi_single_pass.h"
#include "tracts/combined_layout.h"

enum class SubjectStatus { succeeded, failed };

// What became of one subject. On success `combined` holds the values of its combined table,
// by column of the shared layout; on failure `error` holds the one-line reason (a table written
// before the failure stays).
struct SubjectOutcome {
    SubjectStatus status = SubjectStatus::failed;
    std::string error;
    // Lines of the combination plan about tracts that could not be computed (each ended by a
    // line feed); tractmerge_exe prints the same lines and still writes its table.
    std::string plan_problems;
    // The image library's lines about its image (a name that several files share, ...), each
    // ended by a line feed.
    std::string warnings;
    CombinedValues combined;
    // The files of its image, hashed as they were read, or after its tables when its reading
    // failed (run_cohort).
    std::vector<InputFile> image_files;
    GeometryVerdict geometry;  // its image's against the skeleton's
};

// A subject's values at the skeleton's voxels, in the order of the skeleton's `voxels`, or why
// they could not be read.
struct SubjectSamples {
    std::vector<float> values;
    std::string error;  // one line; empty when `values` hold the subject's values
    // The image library's lines about its image, each ended by a line feed.
    std::string warnings;
    GeometryVerdict geometry;  // its image's against the skeleton's, once its header was read
    // Its image's files, hashed as they were read for its values; empty when they were not
    // read whole (a failure), and are to be hashed apart.
    std::vector<InputFile> image_files;
};

// Reads a subject for the averages: opens its image, checks its extents against the
// skeleton's (waiting for them) before any of its data are read, then reads its values at the
// skeleton's voxels piece by piece, or its positive voxels while those are not yet published.
// Prints nothing of its own (the image library may). Its own failure is returned, none reaches
// another subject; running out of memory is the reason "not enough memory to read image
// 'path'". Throws SharedImageFailed when the skeleton failed.
SubjectSamples read_subject_samples(const Subject& subject, const SharedInputs& inputs,
                                    const SharedImages& images);

// Finishes a subject read by read_subject_samples, through both programs' stages: computes its
// averages and writes ID_ROIout.csv, byte for byte what skelvane_exe writes; then combines that
// table's numbers, as its text gives them, by the shared layout and writes ID_combined.csv,
// byte for byte what tractmerge_exe writes. When it could not be read, its outcome is that
// failure. Every failure is caught and returned; running out of memory is the reason "not
// enough memory to <stage>".
SubjectOutcome finish_subject(const Subject& subject, const SharedInputs& inputs,
                              const SkeletonVoxels& skeleton, const AtlasRegions& regions,
                              const SubjectSamples& samples, const std::string& out_dir);
