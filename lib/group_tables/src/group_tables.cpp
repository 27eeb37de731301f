#include "group_tables/group_tables.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "common/number_format.h"
#include "group_tables/csv_cell.h"

namespace {

using Labels = std::vector<std::string>;

// Every label of the lists, once, in byte-wise order.
Labels label_union(const std::vector<const Labels*>& lists) {
    Labels all;
    for (const Labels* list : lists) {
        Labels merged;
        std::set_union(all.begin(), all.end(), list->begin(), list->end(),
                       std::back_inserter(merged));
        all = std::move(merged);
    }
    return all;
}

// For each label of `list`, its column among `header`, which holds them all.
std::vector<std::size_t> columns_of(const Labels& list, const Labels& header) {
    std::vector<std::size_t> columns;
    columns.reserve(list.size());
    for (const std::string& label : list) {
        columns.push_back(static_cast<std::size_t>(
            std::lower_bound(header.begin(), header.end(), label) - header.begin()));
    }
    return columns;
}

std::string header_line(const Labels& header, const std::vector<std::string>& carried) {
    std::string text = "subjectID";
    for (const std::string& name : carried) text += "," + csv_cell(name);
    for (const std::string& label : header) text += "," + csv_cell(label);
    text += '\n';
    return text;
}

// The line of `row`, whose values go to `columns` of a header of `width` labels, made in
// `text`, which keeps its capacity from line to line.
void row_line(const GroupRow& row, const std::vector<std::size_t>& columns, std::size_t width,
              std::string& text) {
    text = csv_cell(row.id);
    if (row.carried) {
        for (const std::string& cell : *row.carried) text += "," + csv_cell(cell);
    }
    std::size_t next = 0;  // the row's next value, in its labels' order
    for (std::size_t column = 0; column < width; ++column) {
        text += ',';
        if (next < columns.size() && columns[next] == column) {
            text += format_number((*row.values)[next]);
            ++next;
        }
    }
    text += '\n';
}

}  // namespace

void group_table_lines(const Labels& labels, std::size_t count,
                       const std::function<GroupRow(std::size_t)>& row,
                       const std::vector<std::string>& carried,
                       const std::function<void(const std::string&)>& line) {
    // Without a row there is no label list, as with group_table_lines of no rows.
    line(header_line(count == 0 ? Labels() : labels, carried));
    std::vector<std::size_t> columns(labels.size());
    for (std::size_t column = 0; column < columns.size(); ++column) columns[column] = column;
    std::string text;
    for (std::size_t k = 0; k < count; ++k) {
        row_line(row(k), columns, labels.size(), text);
        line(text);
    }
}

void group_table_lines(const std::vector<GroupRow>& rows, const std::vector<std::string>& carried,
                       const std::function<void(const std::string&)>& line) {
    // The rows of a run share one label list, so the header and where each list's values go
    // are worked out once per list, not looked up per cell.
    std::vector<const Labels*> lists;
    for (const GroupRow& row : rows) {
        if (std::find(lists.begin(), lists.end(), row.labels) == lists.end()) {
            lists.push_back(row.labels);
        }
    }
    Labels merged;
    const Labels& header = lists.size() == 1 ? *lists.front() : (merged = label_union(lists));
    std::vector<std::vector<std::size_t>> list_columns;
    for (const Labels* list : lists) list_columns.push_back(columns_of(*list, header));

    line(header_line(header, carried));
    std::string text;
    for (const GroupRow& row : rows) {
        const std::size_t list = static_cast<std::size_t>(
            std::find(lists.begin(), lists.end(), row.labels) - lists.begin());
        row_line(row, list_columns[list], header.size(), text);
        line(text);
    }
}

std::string group_table_text(const std::vector<GroupRow>& rows,
                             const std::vector<std::string>& carried) {
    std::string text;
    group_table_lines(rows, carried, [&](const std::string& line) { text += line; });
    return text;
}
