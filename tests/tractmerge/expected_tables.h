#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

// Expectations for the combination program, written out by hand from the program's contract
// rather than taken from its sources, so that a slip in either shows up as a difference.

// One data row of an input table, its numbers as the text that the file holds.
struct TextRow {
    std::string label;
    std::string average;
    std::string n_voxels;
};

// Label to (average, voxel count).
using ExpectedRows = std::map<std::string, std::pair<float, float>>;

struct ExpectedStep {
    std::string message;
    std::vector<std::string> components;
    std::string result;
};

// What one run is expected to leave: the table rows and the lines of the plan on each stream.
struct ExpectedRun {
    ExpectedRows rows;
    std::vector<std::string> progress_lines;
    std::vector<std::string> problem_lines;
};

const std::vector<std::string>& expected_excluded_labels();
const std::vector<ExpectedStep>& expected_steps();

// The 48 region labels of the white-matter atlas, the eight excluded ones among them.
const std::vector<std::string>& atlas_labels();

// The atlas labels and "AverageFA", each with its own average and voxel count; the two CST
// halves carry counts large enough that their sum is written in scientific notation.
std::vector<TextRow> atlas_rows();

// The rows without the given labels.
std::vector<TextRow> without(std::vector<TextRow> rows, const std::vector<std::string>& labels);

// "Tract,Average,nVoxels" and the rows, every line ended by a line feed.
std::string table_file_text(const std::vector<TextRow>& rows);

// The outcome of the plan on the rows read from `rows`, a missing component reported against
// `table_path`. Sums are formed in float, first component first.
ExpectedRun expected_run(const std::vector<TextRow>& rows, const std::string& table_path);

// The table as an output stream writes it by default: header, then rows in map order.
std::string expected_table_text(const ExpectedRows& rows);
