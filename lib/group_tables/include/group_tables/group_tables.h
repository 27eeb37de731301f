#pragma once

#include <functional>
#include <string>
#include <vector>

// One row of a group table: a subject's ID and one column of its combined table, its values
// under its labels. Rows of one run share one label list.
struct GroupRow {
    std::string id;
    const std::vector<std::string>* labels;  // in byte-wise order, each once
    const std::vector<float>* values;        // one per label
    // Its cells of the carried columns (a session, a site, a covariate); none: no such column.
    const std::vector<std::string>* carried = nullptr;
};

// A group table: the header "subjectID", then `carried` (the names of the columns carried
// beside the ID), then every label of the rows, once, in byte-wise order; then one line per
// row in the order given, the ID first, its carried cells as they are, and then the row's
// value under each label in the ROI tables' number format, or an empty cell where the row
// lacks the label. IDs, carried cells, names and labels go through csv_cell; every line ends
// with a line feed.
std::string group_table_text(const std::vector<GroupRow>& rows,
                             const std::vector<std::string>& carried = {});

// group_table_text line by line, for a table too large to be held whole: `line` is given the
// header and then each row's line, each with its line feed.
void group_table_lines(const std::vector<GroupRow>& rows, const std::vector<std::string>& carried,
                       const std::function<void(const std::string&)>& line);

// group_table_lines of `count` rows that all lie under `labels`, row k made by `row(k)` only
// as its line is, so that the rows' values need not all be held at once: what a row points to
// need only last until the next row is made.
void group_table_lines(const std::vector<std::string>& labels, std::size_t count,
                       const std::function<GroupRow(std::size_t)>& row,
                       const std::vector<std::string>& carried,
                       const std::function<void(const std::string&)>& line);
