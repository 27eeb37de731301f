/*
 * Turns a subject's averages into the text of its ROI table and writes it, and refuses an output
 * path that is also an input. The whole-skeleton row and the region rows come from separate
 * members of the statistics, so labels and averages are paired by position.
 */
#include "subject_table_writer.h"

#include <utility>

#include "image_files.h"
#include "input_overwrite.h"
#include "roi_table.h"
#include "table_file.h"

namespace {

const char* const whole_skeleton_label = "AverageFA";

}  // namespace

std::vector<std::string> subject_table_labels(const LabelTable& table) {
    std::vector<std::string> labels{whole_skeleton_label};
    // Entry 0 is skipped because the whole-skeleton label already stands for it; an empty table
    // has no entry to skip.
    labels.insert(labels.end(), table.labels.begin() + (table.labels.empty() ? 0 : 1),
                  table.labels.end());
    return labels;
}

std::string subject_table_text(const SubjectRoiStats& stats, const LabelTable& table) {
    std::string content = roi_table_header;
    content += roi_table_row(whole_skeleton_label, stats.skeleton.mean, stats.skeleton.n_voxels);
    for (int k = 1; k < table.n_labels(); ++k) {
        // `regions` begins at look-up entry 1, so entry 3 is regions[2].
        const RoiStat& region = stats.regions[static_cast<std::size_t>(k - 1)];
        content += roi_table_row(table.labels[k], region.mean, region.n_voxels);
    }
    return content;
}

void refuse_table_over_input(const std::string& path, const std::string& lut_path,
                             const std::string& skeleton_path, const std::string& atlas_path,
                             const std::string& subject_path) {
    refuse_input_overwrite({{"ROI table", path}}, [&] {
        std::vector<ReadFile> inputs{{"look-up table", lut_path, lut_path}};
        for (const auto& [role, image] :
             {std::pair{"skeleton", &skeleton_path}, std::pair{"atlas", &atlas_path},
              std::pair{"subject image", &subject_path}}) {
            // One image can be two files, a header and its data, and the table must overwrite
            // neither.
            for (const std::string& file : image_files(*image)) {
                inputs.push_back({role, *image, file});
            }
        }
        return inputs;
    });
}

void create_subj_table(const std::string& path, const SubjectRoiStats& stats,
                       const LabelTable& table) {
    TableDestination destination = open_table_destination(path);
    announce_existing_table(path);
    report_if_empty(stats.skeleton);
    for (const RoiStat& region : stats.regions) report_if_empty(region);
    write_table(std::move(destination), subject_table_text(stats, table));
}
