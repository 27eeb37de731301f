/*
 * Works out once, from labels alone, where each table row and combined tract goes, so that values
 * can then be combined by column index without looking labels up. combined_layout replays the
 * exclusions and combination steps on a set of labels and records columns, tracts and missing
 * components. combine_rows applies that layout to one table's numbers, and missing_component_lines
 * turns the recorded gaps into messages.
 */
#include "combined_layout.h"

#include <algorithm>
#include <set>

#include "combination_plan.h"
#include "weighted_average.h"

namespace {

// `labels` must be sorted and contain `label`; for an absent label the search would give the
// position where it would be inserted.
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
    std::vector<const CombinationStep*> adding;
    CombinedLayout layout;
    // Results join `present` as the steps run, so a later step can use an earlier result as a
    // component. Only the first missing component of a step is recorded.
    for (const CombinationStep& step : combination_steps()) {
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

    // Columns can be looked up only from here on, because each label inserted earlier could shift
    // the ones after it. The set's order is the byte-wise order of LabelValues.
    layout.labels.assign(present.begin(), present.end());
    layout.row_columns.reserve(row_labels.size());
    for (const std::string& label : row_labels) {
        // An excluded row is dropped even if a combination step puts its label back.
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

CombinedValues combine_rows(const CombinedLayout& layout, const std::vector<float>& row_averages,
                            const std::vector<float>& row_counts) {
    CombinedValues values;
    values.averages.resize(layout.labels.size());
    values.voxel_counts.resize(layout.labels.size());
    // Rows that repeat a label share a column, so the last one wins, as it does in map_table_text.
    // Both row vectors need an entry for each of the layout's rows.
    for (std::size_t row = 0; row < layout.row_columns.size(); ++row) {
        const std::size_t column = layout.row_columns[row];
        if (column == CombinedLayout::no_column) continue;
        values.averages[column] = row_averages[row];
        values.voxel_counts[column] = row_counts[row];
    }
    std::vector<float> means;
    std::vector<float> counts;
    // Tracts must be handled in step order, since a component's column may be filled by an earlier
    // tract.
    for (const CombinedLayout::Tract& tract : layout.tracts) {
        means.clear();
        counts.clear();
        for (const std::size_t column : tract.components) {
            means.push_back(values.averages[column]);
            counts.push_back(values.voxel_counts[column]);
        }
        weighted_mean(means, counts, values.averages[tract.column],
                      values.voxel_counts[tract.column]);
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
