#pragma once

#include <string>
#include <vector>

#include "cohort/cohort_subjects.h"
#include "cohort/subject_run.h"

// Writes out_dir/group_average.csv and out_dir/group_nvoxels.csv (group_table_text) from the
// combined tables of the subjects that succeeded, in subject order, whose values lie under
// `labels`, the labels of the run's combined layout, each by rename whatever is there
// (replace_table_file). Throws RunError when a table cannot be written or there is not enough
// memory to make it.
void write_group_tables(const std::string& out_dir, const std::vector<Subject>& subjects,
                        const std::vector<SubjectOutcome>& outcomes,
                        const std::vector<std::string>& labels);
