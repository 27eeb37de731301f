#pragma once

#include <string>

// The first line of every ROI table, line feed included.
extern const char* const roi_table_header;

// One data row: "label,average,n_voxels" and a line feed, both numbers in the table's number
// format. The label is written byte for byte.
std::string roi_table_row(const std::string& label, float average, float n_voxels);
