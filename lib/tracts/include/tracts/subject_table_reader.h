#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "tracts/roi_maps.h"

namespace tracts {

// The numbers of every data row of the ROI table held in `text`, in row order, as
// map_table_text reads them: the first line is skipped whatever it holds; every later line is
// split on commas and gives field 2 (average) and field 3 (voxel count), read with atof and
// narrowed to float. Prints nothing. Throws RunError "Wrong table format. Only found N
// columns!" for a row of fewer than three fields.
std::vector<RoiStat> read_row_stats(const std::string& text);

// Reads the ROI table held in `text` into `maps`, which is not cleared first, and returns the
// number of lines handled, the header line included: each data row's numbers (read_row_stats)
// under its field 1, a later row of a label replacing an earlier one. Prints nothing; fails as
// read_row_stats fails.
int map_table_text(const std::string& text, RoiMaps& maps);

// Reads the ROI table at `path` (see read_table_text) into `maps` as map_table_text does.
// Announces the reading on `progress` (the program's standard output) and, once every line is
// handled, writes "Read a total of N labels" on `report` (its standard error), N counting the
// header line. Before that line, when line 1 is not "Tract,Average,nVoxels" (a carriage return
// ending it aside), writes one line "warning: ROI table 'path': line 1 is skipped as the
// header, ..." on `report`. Throws RunError when the file cannot be opened or read, holds a row
// of fewer than three fields, or needs more memory than can be had ("not enough memory to read
// ROI table 'path'"); nothing is written on `report` then.
void map_individual_file(const std::string& path, RoiMaps& maps, std::ostream& progress,
                         std::ostream& report);

}  // namespace tracts
