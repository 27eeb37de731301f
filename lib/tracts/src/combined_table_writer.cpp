/*
 * Renders a combined ROI table as text, from a label map or from columns, and writes the map form
 * to a path. Both renderings share one header and one row formatter.
 */
#include "tracts/combined_table_writer.h"

#include <utility>

#include "common/named_stage.h"
#include "common/roi_table.h"
#include "common/table_file.h"

namespace tracts {

std::string combined_table_text(const RoiMaps& maps) {
    std::string text = roi_table_header;
    for (const auto& [label, row] : maps) text += roi_table_row(label, row.mean, row.n_voxels);
    return text;
}

// `values` needs an entry in both vectors for every label.
std::string combined_values_text(const std::vector<std::string>& labels,
                                 const CombinedValues& values) {
    std::string text = roi_table_header;
    for (std::size_t column = 0; column < labels.size(); ++column) {
        text += roi_table_row(labels[column], values.averages[column], values.voxel_counts[column]);
    }
    return text;
}

void create_subj_table(const std::string& path, const RoiMaps& maps, TableReport& report) {
    named_stage("write ROI table '" + path + "'", [&] {
        // The text is built and the destination opened before the announcement, so a failure in
        // either leaves `report` untold.
        const std::string text = combined_table_text(maps);
        TableDestination destination = open_table_destination(path, "ROI table");
        announce_existing_table(path, report);
        write_table(std::move(destination), text);
    });
}

}  // namespace tracts
