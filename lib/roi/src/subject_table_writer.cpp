/*
 * Turns one subject's averages into its text table and writes it to disk. The whole-skeleton row
 * comes first, then one row per look-up entry in table order, an order the label list and the
 * table text both follow and must keep in step.
 */
#include "roi/subject_table_writer.h"

#include <utility>

#include "common/input_overwrite.h"
#include "common/roi_table.h"
#include "common/table_file.h"
#include "image/image_files.h"

namespace roi {

namespace {

const char* const whole_skeleton_label = "AverageFA";
const char* const what = "ROI table";

}  // namespace

std::vector<std::string> subject_table_labels(const LabelTable& table) {
    std::vector<std::string> labels{whole_skeleton_label};
    labels.insert(labels.end(), table.labels.begin(), table.labels.end());
    return labels;
}

std::string subject_table_text(const SubjectRoiStats& stats, const LabelTable& table) {
    std::string content = roi_table_header;
    content += roi_table_row(whole_skeleton_label, stats.skeleton.mean, stats.skeleton.n_voxels);
    for (std::size_t k = 0; k < table.size(); ++k) {
        // Regions are matched to entries by index alone, so the stats must come from the same
        // look-up table. Two entries with value 7 share one sum and print the same mean and count
        // under their own labels.
        const RoiStat& region = stats.regions[k];
        content += roi_table_row(table.labels[k], region.mean, region.n_voxels);
    }
    return content;
}

void refuse_table_over_input(const std::string& path, const std::string& lut_path,
                             const std::string& skeleton_path, const std::string& atlas_path,
                             const std::string& subject_path) {
    refuse_input_overwrite({{what, path}}, [&] {
        std::vector<ReadFile> inputs{{"look-up table", lut_path, lut_path}};
        for (const auto& [role, image] :
             {std::pair{"skeleton", &skeleton_path}, std::pair{"atlas", &atlas_path},
              std::pair{"subject image", &subject_path}}) {
            // One image name may stand for several files, so each is listed as an input of its
            // own, together with the name it was given by.
            for (const std::string& file : image_files(*image)) {
                inputs.push_back({role, *image, file});
            }
        }
        return inputs;
    });
}

void create_subj_table(const std::string& path, const SubjectRoiStats& stats,
                       const LabelTable& table, TableReport& report) {
    // Opened before anything is reported, so a failure here ends the call without news of a table
    // that is not written.
    TableDestination destination = open_table_destination(path, what);
    announce_existing_table(path, report);
    // Without a sample above 0 the mean is 0/0, which is NaN; the row is still written.
    report_if_empty(whole_skeleton_label, stats.skeleton, report);
    for (std::size_t k = 0; k < stats.regions.size(); ++k) {
        report_if_empty(table.labels[k], stats.regions[k], report);
    }
    write_table(std::move(destination), subject_table_text(stats, table));
}

}  // namespace roi
