/*
 * Writes a run's results as CSV: two wide tables for one metric, averages and voxel counts with a
 * row per subject, and one long table with a line per subject, metric and tract. Both forms take
 * values through the same helper, which picks between kept records and the outcome itself, and
 * both leave out a subject whose metric was not computed. Lines go to the file's sink as they are
 * made. The string form of the long table runs the same line maker and gathers the lines instead.
 */
#include "group_tables/group_table_files.h"

#include <functional>

#include "common/named_stage.h"
#include "common/number_format.h"
#include "common/table_file.h"
#include "group_tables/csv_cell.h"
#include "group_tables/group_tables.h"
#include "outputs/output_folder.h"

namespace {

// Metric `metric`'s values of `outcome`, which was computed: from `records` once they kept them.
CombinedValues values_of(const SubjectOutcome& outcome, std::size_t metric,
                         const SubjectRecords* records) {
    // Once an outcome's record is kept, `records` must not be null; otherwise it is not touched,
    // so a null is fine there.
    return outcome.kept_record.kept ? records->values(outcome, metric)
                                    : metric_values(outcome, metric);
}

}  // namespace

void write_group_tables(const TableFolder& out_dir, const std::vector<Subject>& subjects,
                        const std::vector<SubjectOutcome>& outcomes,
                        const std::vector<std::string>& labels, std::size_t metric,
                        const std::vector<std::string>& carried, const SubjectRecords* records) {
    // Maps table rows to subjects: when subjects 0 and 2 of three were computed this holds {0, 2},
    // and row 1 is subject 2. When it stays empty, the table is a header without tract columns.
    std::vector<std::size_t> computed;
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        if (metric_computed(outcomes[i], metric)) computed.push_back(i);
    }
    // Written row by row as they are made, each subject's values taken only for its row, so
    // that neither a cohort's tables nor its values need be held whole.
    const auto write = [&](const std::string& name, std::vector<float> CombinedValues::*part) {
        // Outlives each call of `row`, because the row returned only points into it. The next call
        // overwrites it, so a row must be turned into text before the next is asked for, as
        // group_table_lines does.
        CombinedValues values;
        const auto row = [&](std::size_t k) {
            const std::size_t i = computed[k];
            values = values_of(outcomes[i], metric, records);
            // A null here makes the row carry no extra cells, matching a header that names none.
            return GroupRow{subjects[i].id, &labels, &(values.*part),
                            carried.empty() ? nullptr : &subjects[i].carried};
        };
        const FolderFile file = out_dir.file(name);
        named_stage("write group table '" + file.path + "'", [&] {
            replace_table_file_by_pieces(
                file,
                [&](const TableSink& sink) {
                    group_table_lines(labels, computed.size(), row, carried, sink);
                },
                "group table");
        });
    };
    // Each table makes its own pass over the subjects, so a subject's values are fetched twice.
    write(group_average_name, &CombinedValues::averages);
    write(group_nvoxels_name, &CombinedValues::voxel_counts);
}

namespace {

// group_long_text line by line: `line` is given the header and then each line of a subject,
// metric and tract.
void group_long_lines(const std::vector<Subject>& subjects,
                      const std::vector<SubjectOutcome>& outcomes,
                      const std::vector<std::string>& metrics,
                      const std::vector<std::string>& labels,
                      const std::vector<std::string>& carried, const SubjectRecords* records,
                      const std::function<void(const std::string&)>& line) {
    std::vector<std::string> tracts;
    // Labels are escaped once here, since each recurs for every subject and metric.
    for (const std::string& label : labels) tracts.push_back(csv_cell(label));
    std::string text = "subjectID";
    for (const std::string& name : carried) text += "," + csv_cell(name);
    text += ",metric,tract,average,nvoxels\n";
    line(text);
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        std::string id = csv_cell(subjects[i].id);
        // The header's names decide: with none, a subject's own carried cells are left out, so
        // that lines keep the header's width. Otherwise each subject needs one cell per name, in
        // the same order.
        if (!carried.empty()) {
            for (const std::string& cell : subjects[i].carried) id += "," + csv_cell(cell);
        }
        for (std::size_t metric = 0; metric < metrics.size(); ++metric) {
            // This must come before the values are taken, as values_of expects a computed metric.
            if (!metric_computed(outcomes[i], metric)) continue;
            const CombinedValues values = values_of(outcomes[i], metric, records);
            const std::string head = id + "," + csv_cell(metrics[metric]) + ",";
            for (std::size_t column = 0; column < labels.size(); ++column) {
                // Averages and voxel counts are read by the label's position, so both need a value
                // per label, in the labels' order.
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
                            const std::vector<std::string>& carried,
                            const SubjectRecords* records) {
    std::string text;
    group_long_lines(subjects, outcomes, metrics, labels, carried, records,
                     [&](const std::string& line) { text += line; });
    return text;
}

void write_group_long_table(const TableFolder& out_dir, const std::vector<Subject>& subjects,
                            const std::vector<SubjectOutcome>& outcomes,
                            const std::vector<std::string>& metrics,
                            const std::vector<std::string>& labels,
                            const std::vector<std::string>& carried,
                            const SubjectRecords* records) {
    const FolderFile file = out_dir.file(group_long_name);
    named_stage("write group table '" + file.path + "'", [&] {
        replace_table_file_by_pieces(
            file,
            [&](const TableSink& sink) {
                // The sink itself serves as the line callback, so the whole table is never joined
                // in memory.
                group_long_lines(subjects, outcomes, metrics, labels, carried, records, sink);
            },
            "group table");
    });
}
