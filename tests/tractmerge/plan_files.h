#pragma once

#include <string>
#include <vector>

// What the combination plan is checked against, written out by hand in tests/tractmerge/data
// and here, never taken from the program:
//   atlas_table.csv           an input table: "AverageFA" and the 48 atlas labels
//   atlas_table_combined.csv  the table that the plan and the writer make of it (the
//                             derivation of every combined row is in combination_plan_test.cpp)
//   plan_progress.txt         the twenty-four progress lines, in step order

// The whole content of the data file `name`.
std::string plan_file(const std::string& name);

// The path of the data file `name`.
std::string plan_file_path(const std::string& name);

// `table` without the rows whose label is one of `labels`; throws std::runtime_error when one
// of them is not there.
std::string without_rows(const std::string& table, const std::vector<std::string>& labels);

// `table` with the row of `label` replaced by `row`; throws when the table has no such row.
std::string with_row(const std::string& table, const std::string& label, const std::string& row);

// What the plan writes on its problem stream for a table that holds none of its components:
// for every step, its tract and its first component, read from `table_path`.
std::string no_component_problems(const std::string& table_path);
