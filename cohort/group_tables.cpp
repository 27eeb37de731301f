/*
 * Gathers the union of the labels first, then writes each row against it, so that all lines have
 * equally many cells.
 */
#include "group_tables.h"

#include <set>

#include "csv_cell.h"
#include "number_format.h"

std::string group_table_text(const std::vector<GroupRow>& rows) {
    std::set<std::string> labels;
    for (const GroupRow& row : rows) {
        for (const auto& entry : *row.values) labels.insert(entry.first);
    }

    std::string text = "subjectID";
    for (const std::string& label : labels) text += "," + csv_cell(label);
    text += '\n';
    for (const GroupRow& row : rows) {
        text += csv_cell(row.id);
        for (const std::string& label : labels) {
            text += ',';
            const auto value = row.values->find(label);
            // With columns A and B, a row that has only B becomes "id,,value".
            if (value != row.values->end()) text += format_number(value->second);
        }
        text += '\n';
    }
    return text;
}
