#pragma once

#include <iosfwd>
#include <string>

#include "roi_maps.h"

// Reads the ROI table held in `text` into both maps, which are not cleared first, and returns
// the number of lines handled, the header line included. The first line is skipped whatever
// it holds; every later line is split on commas and stores field 2 (average) and field 3
// (voxel count), read with atof and narrowed to float, under field 1 in both maps, a later
// row of a label replacing an earlier one. Prints nothing. Throws RunError "Wrong table
// format. Only found N columns!" for a row of fewer than three fields.
int map_table_text(const std::string& text, LabelValues& averages, LabelValues& voxel_counts);

// Reads the ROI table at `path` (see read_table_text) into both maps as map_table_text does.
// Announces the reading on standard output and, once every line is handled, writes "Read a
// total of N labels" on standard error, N counting the header line. Before that line, when
// line 1 is not "Tract,Average,nVoxels" (a carriage return ending it aside), writes one line
// "warning: ROI table 'path': line 1 is skipped as the header, ..." on `warnings`. Throws
// RunError when the file cannot be opened or read, or holds a row of fewer than three fields;
// nothing is written on `warnings` then.
void map_individual_file(const std::string& path, LabelValues& averages, LabelValues& voxel_counts,
                         std::ostream& warnings);
