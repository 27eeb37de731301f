#pragma once

#include <iosfwd>
#include <string>

#include "image/image_options.h"
#include "roi/label_table.h"
#include "roi/roi_single_pass.h"

// skelvane_exe's run, stage by stage in its order. Each writes its progress lines, and the image
// library's warnings, on `console` (the program's standard error) and, when memory runs out, ends
// with RunError "not enough memory to <what it was doing>" (named_stage).
namespace roi {

// "Reading Look-up file PATH", the table as read_label_table reads it (its warnings on
// `console`), then "Read a total of N labels" with N = n_labels().
LabelTable read_look_up_table(const std::string& path, std::ostream& console);

// "Reading in Skeleton PATH" and the skeleton's voxels: what the averages need of it, the
// image never held as a whole grid.
SkeletonVoxels load_skeleton(const std::string& skeleton_path, const ImageOptions& options,
                             std::ostream& console);

// "Reading in Label Atlas/mask PATH" and the atlas's regions at the skeleton's voxels, the atlas
// read at those voxels alone.
AtlasRegions load_atlas(const SkeletonVoxels& skeleton, const std::string& skeleton_path,
                        const std::string& atlas_path, const LabelTable& table,
                        const ImageOptions& options, std::ostream& console);

// "Reading in subject image PATH", then every average of the subject's table from its values at
// the skeleton's voxels.
SubjectRoiStats average_subject_image(const std::string& subject_path,
                                      const std::string& skeleton_path,
                                      const SkeletonVoxels& skeleton, const AtlasRegions& regions,
                                      const ImageOptions& options, std::ostream& console);

// "Creating table NAME.csv" and "Writing NAME.csv", then the table at NAME.csv
// (create_subj_table: its notice of an existing file on `notices`, the program's standard
// output, and its empty rows told on `console`).
void write_subject_table(const std::string& output_name, const SubjectRoiStats& stats,
                         const LabelTable& table, std::ostream& notices, std::ostream& console);

}  // namespace roi
