#pragma once

#include <string>
#include <vector>

#include "common/report.h"
#include "roi/label_table.h"
#include "roi/roi_single_pass.h"

namespace roi {

// The subject's whole ROI table: the header, the "AverageFA" row of the whole skeleton, then
// one row per look-up entry in look-up order. Prints nothing.
std::string subject_table_text(const SubjectRoiStats& stats, const LabelTable& table);

// Throws RunError "cannot write ROI table 'path': it is the run's look-up table" (or skeleton,
// atlas, subject image) when a file is at `path` that is the look-up table or a file of one of
// the images (a bare image name as nifticlib completes it, both files of a pair).
void refuse_table_over_input(const std::string& path, const std::string& lut_path,
                             const std::string& skeleton_path, const std::string& atlas_path,
                             const std::string& subject_path);

// The labels of that table's rows, in row order.
std::vector<std::string> subject_table_labels(const LabelTable& table);

// Writes the subject's ROI table at `path`. Refuses an unsuitable output (a FIFO with no
// reader, say; open_table_destination) before anything else, then tells `report` of an existing
// file and of each empty row in row order, and replaces the file only with the complete table.
// Throws RunError when the table cannot be written.
void create_subj_table(const std::string& path, const SubjectRoiStats& stats,
                       const LabelTable& table, TableReport& report);

}  // namespace roi
