#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The regions to report, in look-up order. Entry 0 is always value 0 labelled
// "WholeSkeleton": it counts in n_labels but is never written, because the whole-skeleton
// row carries its own label.
struct LabelTable {
    std::vector<std::int32_t> values;
    std::vector<std::string> labels;

    int n_labels() const { return static_cast<int>(values.size()); }
};

// Reads the tab-separated look-up table at `path`: one entry per line, field 1 the atlas value
// (read as atoi reads it), field 2 the label, at least three fields per line. Every line of
// the file is taken. Throws RunError when the file cannot be read or is no text table (see
// read_table_text), when a line has two fields or fewer ("Wrong table format. Only found N"),
// when a label holds a comma, or when a value lies outside the signed 32-bit range.
LabelTable read_label_table(const std::string& path);
