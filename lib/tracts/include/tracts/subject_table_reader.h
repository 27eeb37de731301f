#pragma once

#include <string>
#include <vector>

#include "tracts/report.h"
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
// Tells `report` of the reading before it and, once every line is handled, that the table is
// read with the number of lines handled, the header line counted. Before that, when line 1 is
// not "Tract,Average,nVoxels" (a carriage return ending it aside), warns "warning: ROI table
// 'path': line 1 is skipped as the header, ...". Throws RunError when the file cannot be
// opened or read, holds a row of fewer than three fields, or needs more memory than can be had
// ("not enough memory to read ROI table 'path'"); nothing more is told then.
void map_individual_file(const std::string& path, RoiMaps& maps, Report& report);

}  // namespace tracts
