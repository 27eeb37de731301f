#include "subject_table_reader.h"

#include <cstdlib>
#include <iostream>

#include "run_error.h"
#include "text_file.h"
#include "tokenize.h"

namespace {

void store_row(const std::string& line, LabelValues& averages, LabelValues& voxel_counts) {
    Fields fields;
    const int count = tokenize(line, fields, ",");
    if (count < 3) {
        throw RunError("Wrong table format. Only found " + std::to_string(count) + " columns!");
    }
    averages[fields[0]] = static_cast<float>(std::atof(fields[1].c_str()));
    voxel_counts[fields[0]] = static_cast<float>(std::atof(fields[2].c_str()));
}

}  // namespace

int map_table_text(const std::string& text, LabelValues& averages, LabelValues& voxel_counts) {
    int lines_handled = 0;
    for (const std::string& line : text_lines(text)) {
        if (lines_handled > 0) store_row(line, averages, voxel_counts);
        ++lines_handled;
    }
    return lines_handled;
}

void map_individual_file(const std::string& path, LabelValues& averages,
                         LabelValues& voxel_counts) {
    std::cout << "Reading subject ROI file " << path << std::endl;
    const int lines_handled =
        map_table_text(read_table_text(path, "ROI table"), averages, voxel_counts);
    std::cerr << "Read a total of " << lines_handled << " labels" << std::endl;
}
