/*
 * Formats combined ROI values as table text, from either label maps or column vectors, and writes
 * the map form to its destination. Both forms share one header and row formatter, so equal values
 * give equal text.
 */
#include "combined_table_writer.h"

#include <utility>

#include "roi_table.h"
#include "table_file.h"

std::string combined_table_text(const LabelValues& averages, const LabelValues& voxel_counts) {
    std::string text = roi_table_header;
    // Both maps hold the same labels in the same order, so the two cursors stay on one label.
    auto count = voxel_counts.begin();
    // The labels of the two maps are not compared here; the pairing relies on RoiMaps keeping them
    // the same.
    for (auto mean = averages.begin(); mean != averages.end() && count != voxel_counts.end();
         ++mean, ++count) {
        text += roi_table_row(mean->first, mean->second, count->second);
    }
    return text;
}

std::string combined_values_text(const std::vector<std::string>& labels,
                                 const CombinedValues& values) {
    std::string text = roi_table_header;
    for (std::size_t column = 0; column < labels.size(); ++column) {
        text += roi_table_row(labels[column], values.averages[column], values.voxel_counts[column]);
    }
    return text;
}

void create_subj_table(const std::string& path, const LabelValues& averages,
                       const LabelValues& voxel_counts) {
    const std::string text = combined_table_text(averages, voxel_counts);
    // Opening comes before the announcement, so an unsuitable output throws without announcing
    // anything.
    TableDestination destination = open_table_destination(path);
    announce_existing_table(path);
    write_table(std::move(destination), text);
}
