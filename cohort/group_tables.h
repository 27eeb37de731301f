#pragma once

#include <string>
#include <vector>

#include "roi_maps.h"

// One row of a group table: a subject's ID and one map of its combined table.
struct GroupRow {
    std::string id;
    const LabelValues* values;
};

// A group table: the header "subjectID" followed by every label of the rows' maps, once, in
// byte-wise order; then one line per row in the order given, the ID first and then the
// row's value under each label in the ROI tables' number format, or an empty cell where its
// map lacks the label. IDs and labels go through csv_cell; every line ends with a line feed.
std::string group_table_text(const std::vector<GroupRow>& rows);
