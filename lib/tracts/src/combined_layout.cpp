/*
 * Combines ROI tables in two stages, so that labels are looked up once and numbers are handled by
 * column index alone. combined_layout runs the plan on the row labels and records the output
 * columns, where each input row goes, which tracts to compute and which are missing a component.
 * combine_rows then applies that layout to the numbers of a table whose rows have the same labels
 * in the same order. missing_component_lines words the recorded gaps.
 */
#include "tracts/combined_layout.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "tracts/combination_plan.h"
#include "weighted_average.h"

namespace tracts {

namespace {

// A binary search, so `labels` must be sorted byte-wise and hold `label`; an absent one would give
// its insertion point, not an error.
std::size_t column_of(const std::vector<std::string>& labels, const std::string& label) {
    return static_cast<std::size_t>(std::lower_bound(labels.begin(), labels.end(), label) -
                                    labels.begin());
}

bool is_excluded(const std::string& label) {
    const std::vector<std::string>& excluded = excluded_labels();
    return std::find(excluded.begin(), excluded.end(), label) != excluded.end();
}

}  // namespace

CombinedLayout combined_layout(const std::vector<std::string>& row_labels) {
    // The plan is run once on the labels alone, as it runs on every table's maps.
    std::set<std::string> present(row_labels.begin(), row_labels.end());
    for (const std::string& label : excluded_labels()) present.erase(label);
    // Columns are looked up only after the last step, since each inserted tract shifts the labels
    // sorted after it. The pointers stay valid because the plan is a static vector.
    std::vector<const CombinationStep*> adding;
    CombinedLayout layout;
    for (const CombinationStep& step : combination_steps()) {
        // Only the first missing component in list order is recorded, the same one
        // wt_avg_roi_values returns.
        const auto missing =
            std::find_if(step.components.begin(), step.components.end(),
                         [&](const std::string& label) { return present.count(label) == 0; });
        if (missing != step.components.end()) {
            layout.missing.push_back({step.result, *missing});
            continue;
        }
        // A tract the table already holds keeps the table's values.
        if (present.insert(step.result).second) adding.push_back(&step);
    }

    layout.labels.assign(present.begin(), present.end());
    layout.row_columns.reserve(row_labels.size());
    for (const std::string& label : row_labels) {
        // Rows that repeat a label share one column, so the last of them wins in combine_rows, as
        // in map_table_text.
        layout.row_columns.push_back(is_excluded(label) ? CombinedLayout::no_column
                                                        : column_of(layout.labels, label));
    }
    for (const CombinationStep* step : adding) {
        CombinedLayout::Tract tract{{}, column_of(layout.labels, step->result)};
        for (const std::string& label : step->components) {
            tract.components.push_back(column_of(layout.labels, label));
        }
        layout.tracts.push_back(std::move(tract));
    }
    return layout;
}

CombinedValues combine_rows(const CombinedLayout& layout, const std::vector<RoiStat>& rows) {
    // Only the count can be checked here; the order of the rows is up to the caller.
    if (rows.size() != layout.row_columns.size()) {
        throw std::invalid_argument("a table of " + std::to_string(rows.size()) +
                                    " rows combined by a layout of " +
                                    std::to_string(layout.row_columns.size()));
    }
    CombinedValues values;
    values.averages.resize(layout.labels.size());
    values.voxel_counts.resize(layout.labels.size());
    for (std::size_t row = 0; row < layout.row_columns.size(); ++row) {
        const std::size_t column = layout.row_columns[row];
        if (column == CombinedLayout::no_column) continue;
        values.averages[column] = rows[row].mean;
        values.voxel_counts[column] = rows[row].n_voxels;
    }
    std::vector<RoiStat> components;
    // Runs after the row loop because the components are read from the columns it fills. Averages
    // 0.5 over 100 voxels and 0.7 over 300 give about (50 + 210) / 400 = 0.65, stored with the
    // total 400.
    for (const CombinedLayout::Tract& tract : layout.tracts) {
        components.clear();
        for (const std::size_t column : tract.components) {
            components.push_back({values.averages[column], values.voxel_counts[column]});
        }
        const RoiStat combined = weighted_mean(components);
        values.averages[tract.column] = combined.mean;
        values.voxel_counts[tract.column] = combined.n_voxels;
    }
    return values;
}

std::string missing_component_lines(const CombinedLayout& layout, const std::string& table_path) {
    std::string lines;
    for (const CombinedLayout::MissingComponent& missing : layout.missing) {
        lines += missing_component_line(missing.tract, missing.label, table_path) + "\n";
    }
    return lines;
}

}  // namespace tracts
