/*
 * Builds the table that describes each column of the group tables, and writes it to the output
 * folder. Two maps are filled first, region descriptions from the look-up table and component
 * lists from the combination plan; the layout's labels are then walked in order and each is
 * matched against them to choose its kind. The layout alone decides which rows appear.
 */
#include "group_tables/tract_table.h"

#include <map>

#include "common/named_stage.h"
#include "common/table_file.h"
#include "group_tables/csv_cell.h"
#include "outputs/output_folder.h"
#include "roi/subject_table_writer.h"
#include "tracts/combination_plan.h"

namespace {

std::string hemisphere(const std::string& label) {
    // The size test asks for a name before the suffix: "CST-L" gives L, while a bare "-L" gives
    // nothing.
    if (label.size() > 2 && label[label.size() - 2] == '-') {
        const char side = label.back();
        if (side == 'L' || side == 'R') return std::string(1, side);
    }
    return "";
}

}  // namespace

std::string tract_table_text(const LabelTable& table, const CombinedLayout& layout) {
    std::map<std::string, std::string> descriptions;
    for (std::size_t k = 0; k < table.size(); ++k) {
        // The descriptions may be fewer than the labels; a label beyond them gets an empty one.
        std::string description = k < table.descriptions.size() ? table.descriptions[k] : "";
        // The look-up table's CR-LF line end stays on its last field.
        if (!description.empty() && description.back() == '\r') description.pop_back();
        // Assignment lets the last entry of a repeated label win.
        descriptions[table.labels[k]] = description;
    }
    std::map<std::string, std::string> parts;
    for (const CombinationStep& step : tracts::combination_steps()) {
        std::string joined;
        for (const std::string& component : step.components) {
            joined += (joined.empty() ? "" : ";") + component;
        }
        // Unlike the assignment above, emplace keeps the first step of a repeated result.
        parts.emplace(step.result, joined);
    }
    // An atlas row of the whole skeleton's label would replace the whole skeleton's row.
    const std::string whole_skeleton = roi::subject_table_labels(LabelTable{}).front();

    std::string text = "tract,description,hemisphere,kind,parts\n";
    for (const std::string& label : layout.labels) {
        const auto region = descriptions.find(label);
        const auto combined = parts.find(label);
        std::string description;
        std::string kind;
        std::string components;
        // The order of these tests matters: a label in the look-up table counts as an atlas region
        // even when the plan also makes a tract of that name, and its parts then stay empty.
        if (region != descriptions.end()) {
            description = region->second;
            kind = "atlas region";
        } else if (label == whole_skeleton) {
            kind = "whole skeleton";
        } else if (combined != parts.end()) {
            kind = "combined";
            components = combined->second;
        }
        text += csv_cell(label) + "," + csv_cell(description) + "," + hemisphere(label) + "," +
                kind + "," + csv_cell(components) + "\n";
    }
    return text;
}

void write_tract_table(const TableFolder& out_dir, const LabelTable& table,
                       const CombinedLayout& layout) {
    const FolderFile file = out_dir.file(tracts_name);
    const std::string text = named_stage("write tract table '" + file.path + "'",
                                         [&] { return tract_table_text(table, layout); });
    replace_table_file(file, text, "tract table");
}
