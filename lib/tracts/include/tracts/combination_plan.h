#pragma once

#include <string>
#include <vector>

#include "tracts/report.h"
#include "tracts/roi_maps.h"

// One step of the plan: its progress line, the labels it averages and the tract it adds.
struct CombinationStep {
    const char* message;
    std::vector<std::string> components;
    const char* result;
};

namespace tracts {

// The eight labels the plan drops before its steps.
const std::vector<std::string>& excluded_labels();

// The twenty-four steps in their fixed order.
const std::vector<CombinationStep>& combination_steps();

// The line about a tract that cannot be computed because `label` is missing from the ROI table
// at `table_path`, without its line feed.
std::string missing_component_line(const std::string& tract, const std::string& label,
                                   const std::string& table_path);

// Erases the eight excluded labels from `maps`, then runs the twenty-four combination steps in
// their fixed order. Each step is told to `report` before it runs and inserts its combined
// tract with the weighted mean and total voxel count of its components; a label already
// present keeps its values. A step with a component missing from the maps inserts nothing and
// tells `report` of the tract, the missing label and `table_path`, the table the maps were read
// from; the plan then goes on. Throws RunError "not
// enough memory to combine the tracts of ROI table 'table_path'" when memory runs out.
void apply_combination_plan(RoiMaps& maps, const std::string& table_path, Report& report);

}  // namespace tracts
