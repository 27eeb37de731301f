#pragma once

#include <string>

#include "console_report.h"
#include "image/image_options.h"
#include "roi/label_table.h"
#include "roi/roi_single_pass.h"

// skelvane_exe's run, stage by stage in its order. Each writes its progress lines, and what the
// libraries tell, on `console` and, when memory runs out, ends with RunError "not enough memory
// to <what it was doing>" (named_stage).

// "Reading Look-up file PATH", the table as read_label_table reads it, then "Read a total of N
// labels" with N = n_labels().
LabelTable read_look_up_table(const std::string& path, SkelvaneConsole& console);

// "Reading in Skeleton PATH" and the skeleton's voxels: what the averages need of it, the
// image never held as a whole grid.
SkeletonVoxels load_skeleton(const std::string& skeleton_path, const ImageOptions& options,
                             SkelvaneConsole& console);

// "Reading in Label Atlas/mask PATH" and the atlas's regions at the skeleton's voxels, the atlas
// read at those voxels alone.
AtlasRegions load_atlas(const SkeletonVoxels& skeleton, const std::string& skeleton_path,
                        const std::string& atlas_path, const LabelTable& table,
                        const ImageOptions& options, SkelvaneConsole& console);

// "Reading in subject image PATH", then every average of the subject's table from its values at
// the skeleton's voxels.
SubjectRoiStats average_subject_image(const std::string& subject_path,
                                      const std::string& skeleton_path,
                                      const SkeletonVoxels& skeleton, const AtlasRegions& regions,
                                      const ImageOptions& options, SkelvaneConsole& console);

// "Creating table NAME.csv" and "Writing NAME.csv", then the table at NAME.csv
// (create_subj_table, which tells of an existing file and of the empty rows).
void write_subject_table(const std::string& output_name, const SubjectRoiStats& stats,
                         const LabelTable& table, SkelvaneConsole& console);
