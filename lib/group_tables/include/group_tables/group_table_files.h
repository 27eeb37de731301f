#pragma once

#include <string>
#include <vector>

#include "common/table_file.h"
#include "records/provenance.h"
#include "running/subject_run.h"
#include "subjects/cohort_subjects.h"

// Writes out_dir/group_average.csv and out_dir/group_nvoxels.csv (group_table_text) from the
// combined tables of metric `metric` of the subjects for which it was computed, in subject order,
// whose values lie under `labels`, the labels of the run's combined layout, with the subjects'
// cells of the `carried` columns beside their IDs, each by rename whatever is there, written
// row by row as it is made (replace_table_file_by_pieces). The values of outcomes that were
// kept are taken from `records`. Throws RunError when a table cannot be written or there is not
// enough memory to make it.
void write_group_tables(const TableFolder& out_dir, const std::vector<Subject>& subjects,
                        const std::vector<SubjectOutcome>& outcomes,
                        const std::vector<std::string>& labels, std::size_t metric = 0,
                        const std::vector<std::string>& carried = {},
                        const SubjectRecords* records = nullptr);

// The long group table: the header "subjectID", then `carried`, then
// "metric,tract,average,nvoxels"; then for each subject in order, each of `metrics` in order
// that was computed for it and each of `labels` (the combined layout's, the wide tables'
// columns) a line with the cells the wide tables hold for them, IDs, carried cells, metrics and
// labels through csv_cell. The values of outcomes that were kept are taken from `records`.
std::string group_long_text(const std::vector<Subject>& subjects,
                            const std::vector<SubjectOutcome>& outcomes,
                            const std::vector<std::string>& metrics,
                            const std::vector<std::string>& labels,
                            const std::vector<std::string>& carried = {},
                            const SubjectRecords* records = nullptr);

// Writes out_dir/group_long.csv (group_long_text) by rename, line by line as it is made.
// Throws RunError when it cannot be written.
void write_group_long_table(const TableFolder& out_dir, const std::vector<Subject>& subjects,
                            const std::vector<SubjectOutcome>& outcomes,
                            const std::vector<std::string>& metrics,
                            const std::vector<std::string>& labels,
                            const std::vector<std::string>& carried = {},
                            const SubjectRecords* records = nullptr);
