/*
 * Turns the outcomes of a cohort into its group tables, in two shapes: wide, with a row per
 * subject and separate tables for averages and voxel counts, and long, with a row per subject,
 * metric and tract. Both shapes walk subjects and outcomes by the same index, so the two vectors
 * must run in parallel, and both leave out a metric that was not computed. Each text is complete
 * in memory before its file is replaced.
 */
#include "cohort/group_table_files.h"

#include "cohort/csv_cell.h"
#include "cohort/group_tables.h"
#include "cohort/output_folder.h"
#include "common/named_stage.h"
#include "common/number_format.h"
#include "common/table_file.h"

void write_group_tables(const TableFolder& out_dir, const std::vector<Subject>& subjects,
                        const std::vector<SubjectOutcome>& outcomes,
                        const std::vector<std::string>& labels, std::size_t metric,
                        const std::vector<std::string>& carried) {
    // The rows point to the labels, values and carried cells instead of owning them, so labels,
    // outcomes and subjects must stay unchanged until both texts are made.
    std::vector<GroupRow> averages;
    std::vector<GroupRow> voxel_counts;
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        // The skip comes before either push, so both tables list the same subjects in the same
        // order.
        if (!metric_computed(outcomes[i], metric)) continue;
        const CombinedValues& values = metric_values(outcomes[i], metric);
        const std::vector<std::string>* cells = carried.empty() ? nullptr : &subjects[i].carried;
        averages.push_back({subjects[i].id, &labels, &values.averages, cells});
        voxel_counts.push_back({subjects[i].id, &labels, &values.voxel_counts, cells});
    }
    // Both are made before either is written, so that a run short of memory replaces neither.
    const auto text_of = [&](const std::string& path, const std::vector<GroupRow>& rows) {
        return named_stage("write group table '" + path + "'",
                           [&] { return group_table_text(rows, carried); });
    };
    const FolderFile average_file = out_dir.file(group_average_name);
    const FolderFile voxel_count_file = out_dir.file(group_nvoxels_name);
    const std::string average_text = text_of(average_file.path, averages);
    const std::string voxel_count_text = text_of(voxel_count_file.path, voxel_counts);
    replace_table_file(average_file, average_text, "group table");
    replace_table_file(voxel_count_file, voxel_count_text, "group table");
}

// Two subjects with two metrics and three labels give 2 * 2 * 3 = 12 lines below the header; if
// one metric of one subject was not computed, its three lines are missing and 9 remain.
std::string group_long_text(const std::vector<Subject>& subjects,
                            const std::vector<SubjectOutcome>& outcomes,
                            const std::vector<std::string>& metrics,
                            const std::vector<std::string>& labels,
                            const std::vector<std::string>& carried) {
    std::vector<std::string> tracts;
    // Labels are escaped once here, as each recurs for every subject and metric.
    for (const std::string& label : labels) tracts.push_back(csv_cell(label));
    std::string text = "subjectID";
    for (const std::string& name : carried) text += "," + csv_cell(name);
    text += ",metric,tract,average,nvoxels\n";
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        // The ID grows into the start of the subject's lines: s01 with the carried cells 34 and M
        // becomes s01,34,M. The cells must match the names in carried in number and order, or the
        // later columns shift against the header.
        std::string id = csv_cell(subjects[i].id);
        if (!carried.empty()) {
            for (const std::string& cell : subjects[i].carried) id += "," + csv_cell(cell);
        }
        for (std::size_t metric = 0; metric < metrics.size(); ++metric) {
            if (!metric_computed(outcomes[i], metric)) continue;
            const CombinedValues& values = metric_values(outcomes[i], metric);
            const std::string head = id + "," + csv_cell(metrics[metric]) + ",";
            // Values are found by position alone, so averages and voxel_counts need an entry for
            // each label, in the order of labels.
            for (std::size_t column = 0; column < labels.size(); ++column) {
                text += head + tracts[column] + "," + format_number(values.averages[column]) + "," +
                        format_number(values.voxel_counts[column]) + "\n";
            }
        }
    }
    return text;
}

void write_group_long_table(const TableFolder& out_dir, const std::vector<Subject>& subjects,
                            const std::vector<SubjectOutcome>& outcomes,
                            const std::vector<std::string>& metrics,
                            const std::vector<std::string>& labels,
                            const std::vector<std::string>& carried) {
    const FolderFile file = out_dir.file(group_long_name);
    const std::string text = named_stage("write group table '" + file.path + "'", [&] {
        return group_long_text(subjects, outcomes, metrics, labels, carried);
    });
    replace_table_file(file, text, "group table");
}
