#include "group_tables/group_table_files.h"

#include <functional>

#include "common/named_stage.h"
#include "common/number_format.h"
#include "common/table_file.h"
#include "group_tables/csv_cell.h"
#include "group_tables/group_tables.h"
#include "outputs/output_folder.h"

void write_group_tables(const TableFolder& out_dir, const std::vector<Subject>& subjects,
                        const std::vector<SubjectOutcome>& outcomes,
                        const std::vector<std::string>& labels, std::size_t metric,
                        const std::vector<std::string>& carried) {
    std::vector<GroupRow> averages;
    std::vector<GroupRow> voxel_counts;
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        if (!metric_computed(outcomes[i], metric)) continue;
        const CombinedValues& values = metric_values(outcomes[i], metric);
        const std::vector<std::string>* cells = carried.empty() ? nullptr : &subjects[i].carried;
        averages.push_back({subjects[i].id, &labels, &values.averages, cells});
        voxel_counts.push_back({subjects[i].id, &labels, &values.voxel_counts, cells});
    }
    // Written row by row as they are made, so that a cohort's tables need not be held whole.
    const auto write = [&](const std::string& name, const std::vector<GroupRow>& rows) {
        const FolderFile file = out_dir.file(name);
        named_stage("write group table '" + file.path + "'", [&] {
            replace_table_file_by_pieces(
                file, [&](const TableSink& sink) { group_table_lines(rows, carried, sink); },
                "group table");
        });
    };
    write(group_average_name, averages);
    write(group_nvoxels_name, voxel_counts);
}

namespace {

// group_long_text line by line: `line` is given the header and then each line of a subject,
// metric and tract.
void group_long_lines(const std::vector<Subject>& subjects,
                      const std::vector<SubjectOutcome>& outcomes,
                      const std::vector<std::string>& metrics,
                      const std::vector<std::string>& labels,
                      const std::vector<std::string>& carried,
                      const std::function<void(const std::string&)>& line) {
    std::vector<std::string> tracts;
    for (const std::string& label : labels) tracts.push_back(csv_cell(label));
    std::string text = "subjectID";
    for (const std::string& name : carried) text += "," + csv_cell(name);
    text += ",metric,tract,average,nvoxels\n";
    line(text);
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        std::string id = csv_cell(subjects[i].id);
        if (!carried.empty()) {
            for (const std::string& cell : subjects[i].carried) id += "," + csv_cell(cell);
        }
        for (std::size_t metric = 0; metric < metrics.size(); ++metric) {
            if (!metric_computed(outcomes[i], metric)) continue;
            const CombinedValues& values = metric_values(outcomes[i], metric);
            const std::string head = id + "," + csv_cell(metrics[metric]) + ",";
            for (std::size_t column = 0; column < labels.size(); ++column) {
                text = head + tracts[column] + "," + format_number(values.averages[column]) + "," +
                       format_number(values.voxel_counts[column]) + "\n";
                line(text);
            }
        }
    }
}

}  // namespace

std::string group_long_text(const std::vector<Subject>& subjects,
                            const std::vector<SubjectOutcome>& outcomes,
                            const std::vector<std::string>& metrics,
                            const std::vector<std::string>& labels,
                            const std::vector<std::string>& carried) {
    std::string text;
    group_long_lines(subjects, outcomes, metrics, labels, carried,
                     [&](const std::string& line) { text += line; });
    return text;
}

void write_group_long_table(const TableFolder& out_dir, const std::vector<Subject>& subjects,
                            const std::vector<SubjectOutcome>& outcomes,
                            const std::vector<std::string>& metrics,
                            const std::vector<std::string>& labels,
                            const std::vector<std::string>& carried) {
    const FolderFile file = out_dir.file(group_long_name);
    named_stage("write group table '" + file.path + "'", [&] {
        replace_table_file_by_pieces(
            file,
            [&](const TableSink& sink) {
                group_long_lines(subjects, outcomes, metrics, labels, carried, sink);
            },
            "group table");
    });
}
