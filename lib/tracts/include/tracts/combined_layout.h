#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/roi_stat.h"

// The combined table of every ROI table whose rows carry the same labels in the same order (a
// cohort's tables, which all follow one look-up table): what reading such a table into maps,
// apply_combination_plan and the writer make of it, worked out once as positions, so that
// each table is combined without looking up a label.
struct CombinedLayout {
    static constexpr std::size_t no_column = static_cast<std::size_t>(-1);

    // The combined table's labels in its order, byte-wise as the maps keep them; a value's
    // column is the position of its label here.
    std::vector<std::string> labels;
    // The column of each ROI row's values, or no_column for an excluded label. Rows of one
    // label share a column, so the later replaces the earlier, as it does in the maps.
    std::vector<std::size_t> row_columns;

    // A step of the plan that adds its tract: the columns of its components, in step order,
    // and the tract's column.
    struct Tract {
        std::vector<std::size_t> components;
        std::size_t column;
    };
    std::vector<Tract> tracts;  // in plan order

    // A step that cannot be computed: its tract and the first of its components that is missing.
    struct MissingComponent {
        std::string tract;
        std::string label;
    };
    std::vector<MissingComponent> missing;  // in plan order
};

// One combined table's values, by column of its layout: a column of each number, as the two
// group tables take them.
struct CombinedValues {
    std::vector<float> averages;
    std::vector<float> voxel_counts;
};

namespace tracts {

// The layout for ROI tables whose rows carry `row_labels`, in row order.
CombinedLayout combined_layout(const std::vector<std::string>& row_labels);

// The combined values of a table laid out by `layout` whose rows hold `rows` (one per row, as
// read from the table's text, read_row_stats): to the bit the values the maps hold after
// apply_combination_plan. Throws std::invalid_argument when `rows` are not one per row of the
// layout.
CombinedValues combine_rows(const CombinedLayout& layout, const std::vector<RoiStat>& rows);

// missing_component_line of every tract that apply_combination_plan tells as not computed for
// such a table read from `table_path`, in the plan's order, each ended by a line feed.
std::string missing_component_lines(const CombinedLayout& layout, const std::string& table_path);

}  // namespace tracts
