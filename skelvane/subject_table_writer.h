#pragma once

#include <string>
#include <vector>

#include "label_table.h"
#include "roi_single_pass.h"

// The subject's whole ROI table: the header, the "AverageFA" row of the whole skeleton, then
// one row per look-up entry 1 .. n_labels - 1 in look-up order. Prints nothing.
std::string subject_table_text(const SubjectRoiStats& stats, const LabelTable& table);

// The labels of that table's rows, in row order.
std::vector<std::string> subject_table_labels(const LabelTable& table);

// Writes the subject's ROI table at `path`. Announces an existing file first, prints "No
// values were found for this track" for each empty row in row order, and replaces the file
// only with the complete table. Throws RunError when the table cannot be written.
void create_subj_table(const std::string& path, const SubjectRoiStats& stats,
                       const LabelTable& table);
