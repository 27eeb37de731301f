#pragma once

#include <ostream>
#include <string>

#include "roi_maps.h"

// Erases the eight excluded labels from both maps, then runs the twenty-four combination
// steps in their fixed order. Each step writes its progress line on `progress` (flushed) and
// inserts its combined tract into both maps with the weighted mean and total voxel count of
// its components; a label already present keeps its values. A step with a component missing
// from the maps inserts nothing and writes one line on `problems` naming the tract, the
// missing label and `table_path`, the table the maps were read from; the plan then goes on.
void apply_combination_plan(RoiMaps& maps, const std::string& table_path, std::ostream& progress,
                            std::ostream& problems);
