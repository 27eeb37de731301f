#pragma once

#include <string>
#include <vector>

#include "common/report.h"
#include "tracts/combined_layout.h"
#include "tracts/roi_maps.h"

namespace tracts {

// The whole ROI table of `maps`: the header, then one row per label in its byte-wise order.
std::string combined_table_text(const RoiMaps& maps);

// The same table from a table's values by column of its layout, whose `labels` are in the
// maps' order.
std::string combined_values_text(const std::vector<std::string>& labels,
                                 const CombinedValues& values);

// Replaces the file at `path` with the combined table (or writes it into a character device or
// a FIFO with a reader; open_table_destination), telling `report` when a file is already
// there. Throws RunError naming the path and the
// reason when the table cannot be written, before the announcement when the output is
// unsuitable; the old file, if any, is then left as it was. Running out of memory is "not
// enough memory to write ROI table 'path'".
void create_subj_table(const std::string& path, const RoiMaps& maps, TableReport& report);

}  // namespace tracts
