#include "tracts/subject_table_reader.h"

#include <cstdlib>

#include "common/named_stage.h"
#include "common/roi_table.h"
#include "common/run_error.h"
#include "common/text_file.h"
#include "common/tokenize.h"

namespace tracts {

namespace {

struct Row {
    std::string label;
    RoiStat stat;
};

Row read_row(const std::string& line) {
    Fields fields;
    const int count = tokenize(line, fields, ",");
    if (count < 3) {
        throw RunError("Wrong table format. Only found " + std::to_string(count) + " columns!");
    }
    return {fields[0], RoiStat{static_cast<float>(std::atof(fields[1].c_str())),
                               static_cast<float>(std::atof(fields[2].c_str()))}};
}

// Hands every data row of `text` to `take`, the header line skipped, and returns the number of
// lines handled.
template <typename Take>
int read_rows(const std::string& text, Take take) {
    int lines_handled = 0;
    for (const std::string& line : text_lines(text)) {
        if (lines_handled > 0) take(read_row(line));
        ++lines_handled;
    }
    return lines_handled;
}

// Line 1 is skipped whatever it holds, so a table written without its header would lose its
// first row without a word.
void warn_unless_header(const std::string& text, const std::string& path, Report& report) {
    if (text.empty()) return;
    const std::string header_line = text_lines(roi_table_header).front();
    std::string line = text.substr(0, text.find('\n'));
    // The carriage return of a CR-LF line end is no part of the header.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == header_line) return;
    report.warning("warning: ROI table '" + path +
                   "': line 1 is skipped as the header, but it is '" + line + "', not '" +
                   header_line + "'");
}

}  // namespace

std::vector<RoiStat> read_row_stats(const std::string& text) {
    std::vector<RoiStat> stats;
    read_rows(text, [&](Row&& row) { stats.push_back(row.stat); });
    return stats;
}

int map_table_text(const std::string& text, RoiMaps& maps) {
    return read_rows(text, [&](Row&& row) { maps[std::move(row.label)] = row.stat; });
}

void map_individual_file(const std::string& path, RoiMaps& maps, Report& report) {
    report.reading_table(path);
    named_stage("read ROI table '" + path + "'", [&] {
        const std::string text = read_table_text(path, "ROI table");
        const int lines_handled = map_table_text(text, maps);
        warn_unless_header(text, path, report);
        report.table_read(path, lines_handled);
    });
}

}  // namespace tracts
