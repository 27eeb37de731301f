#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "roi/report.h"

// The regions to report, one entry per look-up line in file order: its atlas value and its
// label.
struct LabelTable {
    std::vector<std::int32_t> values;
    std::vector<std::string> labels;
    std::vector<std::string> descriptions = {};  // each entry's third field

    std::size_t size() const { return values.size(); }
    // The rows of the subject's table, the whole skeleton's and one per entry: the count that
    // "Read a total of N labels" has always told.
    int n_labels() const { return static_cast<int>(values.size()) + 1; }
};

namespace roi {

// The tab-separated look-up table held in `bytes`, as they were read from `path` (see
// table_text): one entry per line, field 1 the atlas value (read as atoi reads it), field 2 the
// label, at least three fields per line. Every line of the file is taken. A value that does not
// start with a number (a header or a commented-out line) is read as 0 all the same, and once
// the whole table is read, a warning "warning: look-up table 'path': line N: ..." per such
// entry is told to `report`. Throws RunError when the bytes are no text table, when a line has
// two fields or fewer ("Wrong table format. Only found N"), when a label holds a comma, or when
// a value lies outside the signed 32-bit range; nothing is told then.
LabelTable parse_label_table(const std::string& path, const std::string& bytes, Report& report);

// The look-up table at `path`: read_text_file, which may read a pipe, then parse_label_table.
// Throws RunError as they do.
LabelTable read_label_table(const std::string& path, Report& report);

}  // namespace roi
