/*
 * Makes both group tables from the subjects that succeeded, in subject order. outcomes[i] has to
 * belong to subjects[i].
 */
#include "group_table_files.h"

#include "group_tables.h"
#include "output_folder.h"
#include "table_file.h"

void write_group_tables(const std::string& out_dir, const std::vector<Subject>& subjects,
                        const std::vector<SubjectOutcome>& outcomes) {
    std::vector<GroupRow> averages;
    std::vector<GroupRow> voxel_counts;
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        if (outcomes[i].status != SubjectStatus::succeeded) continue;
        // The rows point into outcomes, which must stay unchanged until both texts are made.
        averages.push_back({subjects[i].id, &outcomes[i].combined.averages});
        voxel_counts.push_back({subjects[i].id, &outcomes[i].combined.voxel_counts});
    }
    replace_table_file(output_path(out_dir, group_average_name), group_table_text(averages));
    replace_table_file(output_path(out_dir, group_nvoxels_name), group_table_text(voxel_counts));
}
