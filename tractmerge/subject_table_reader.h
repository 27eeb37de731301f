#pragma once

#include <string>

#include "roi_maps.h"

// Reads the ROI table at `path` into both maps, which are not cleared first. Announces the
// reading on standard output and, once every line is handled, writes "Read a total of N
// labels" on standard error, N counting the header line. The first line is skipped whatever
// it holds; every later line is split on commas and stores field 2 (average) and field 3
// (voxel count), read with atof and narrowed to float, under field 1 in both maps, a later
// row of a label replacing an earlier one. Throws RunError when the file cannot be opened or
// read, and "Wrong table format. Only found N columns!" for a row of fewer than three fields.
void map_individual_file(const std::string& path, LabelValues& averages, LabelValues& voxel_counts);
