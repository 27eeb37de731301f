#pragma once

#include <string>
#include <vector>

// One row of a group table: a subject's ID and one column of its combined table, its values
// under its labels. Rows of one run share one label list.
struct GroupRow {
    std::string id;
    const std::vector<std::string>* labels;  // in byte-wise order, each once
    const std::vector<float>* values;        // one per label
};

// A group table: the header "subjectID" followed by every label of the rows, once, in
// byte-wise order; then one line per row in the order given, the ID first and then the
// row's value under each label in the ROI tables' number format, or an empty cell where the
// row lacks the label. IDs and labels go through csv_cell; every line ends with a line feed.
std::string group_table_text(const std::vector<GroupRow>& rows);
