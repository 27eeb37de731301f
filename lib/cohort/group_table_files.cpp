#include "cohort/group_table_files.h"

#include "cohort/group_tables.h"
#include "cohort/output_folder.h"
#include "common/named_stage.h"
#include "common/table_file.h"

void write_group_tables(const std::string& out_dir, const std::vector<Subject>& subjects,
                        const std::vector<SubjectOutcome>& outcomes,
                        const std::vector<std::string>& labels) {
    std::vector<GroupRow> averages;
    std::vector<GroupRow> voxel_counts;
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        if (outcomes[i].status != SubjectStatus::succeeded) continue;
        averages.push_back({subjects[i].id, &labels, &outcomes[i].combined.averages});
        voxel_counts.push_back({subjects[i].id, &labels, &outcomes[i].combined.voxel_counts});
    }
    // Both are made before either is written, so that a run short of memory replaces neither.
    const auto text_of = [](const std::string& path, const std::vector<GroupRow>& rows) {
        return named_stage("write group table '" + path + "'",
                           [&] { return group_table_text(rows); });
    };
    const std::string average_path = output_path(out_dir, group_average_name);
    const std::string voxel_count_path = output_path(out_dir, group_nvoxels_name);
    const std::string average_text = text_of(average_path, averages);
    const std::string voxel_count_text = text_of(voxel_count_path, voxel_counts);
    replace_table_file(average_path, average_text, "group table");
    replace_table_file(voxel_count_path, voxel_count_text, "group table");
}
