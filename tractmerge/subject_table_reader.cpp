/*
 * Loads a comma-separated ROI table into the two label maps. The file is read whole, its lines are
 * stored row by row, and only then is the first line checked against the expected header.
 */
#include "subject_table_reader.h"

#include <cstdlib>
#include <iostream>

#include "roi_table.h"
#include "run_error.h"
#include "text_file.h"
#include "tokenize.h"

namespace {

void store_row(const std::string& line, LabelValues& averages, LabelValues& voxel_counts) {
    Fields fields;
    const int count = tokenize(line, fields, ",");
    // The check comes before either map is touched, so a short row cannot leave a label in only
    // one of them. Rows stored earlier remain.
    if (count < 3) {
        throw RunError("Wrong table format. Only found " + std::to_string(count) + " columns!");
    }
    // atof gives 0 for text that is not a number, so such a field is stored as 0 without an error.
    averages[fields[0]] = static_cast<float>(std::atof(fields[1].c_str()));
    voxel_counts[fields[0]] = static_cast<float>(std::atof(fields[2].c_str()));
}

// Line 1 is skipped whatever it holds, so a table written without its header would lose its
// first row without a word.
void warn_unless_header(const std::string& text, const std::string& path, std::ostream& warnings) {
    if (text.empty()) return;
    const std::string header_line = text_lines(roi_table_header).front();
    // Without a line end, find returns npos and substr takes the whole text.
    std::string line = text.substr(0, text.find('\n'));
    // The carriage return of a CR-LF line end is no part of the header.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == header_line) return;
    warnings << "warning: ROI table '" << path << "': line 1 is skipped as the header, but it is '"
             << line << "', not '" << header_line << "'" << std::endl;
}

}  // namespace

int map_table_text(const std::string& text, LabelValues& averages, LabelValues& voxel_counts) {
    int lines_handled = 0;
    for (const std::string& line : text_lines(text)) {
        // The counter also marks the header: a header and three rows store three labels but return
        // 4.
        if (lines_handled > 0) store_row(line, averages, voxel_counts);
        ++lines_handled;
    }
    return lines_handled;
}

void map_individual_file(const std::string& path, LabelValues& averages, LabelValues& voxel_counts,
                         std::ostream& warnings) {
    std::cout << "Reading subject ROI file " << path << std::endl;
    const std::string text = read_table_text(path, "ROI table");
    const int lines_handled = map_table_text(text, averages, voxel_counts);
    warn_unless_header(text, path, warnings);
    std::cerr << "Read a total of " << lines_handled << " labels" << std::endl;
}
