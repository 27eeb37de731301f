// The combined table laid out once from an ROI table's labels must be, for the values of any
// table with those rows, what the plan makes of that table: checked against the expectations
// worked out by hand, which read the rows into maps as tractmerge_exe does.
#include "combined_layout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "combined_table_writer.h"
#include "expected_tables.h"

namespace {

const std::string table_path = "subject.csv";

std::vector<std::string> labels_of(const std::vector<TextRow>& rows) {
    std::vector<std::string> labels;
    for (const TextRow& row : rows) labels.push_back(row.label);
    return labels;
}

float number(const std::string& text) {
    return static_cast<float>(std::strtod(text.c_str(), nullptr));
}

// The combined table text of `rows` through `layout`.
std::string laid_out_text(const CombinedLayout& layout, const std::vector<TextRow>& rows) {
    std::vector<float> averages;
    std::vector<float> counts;
    for (const TextRow& row : rows) {
        averages.push_back(number(row.average));
        counts.push_back(number(row.n_voxels));
    }
    return combined_values_text(layout.labels, combine_rows(layout, averages, counts));
}

std::string joined_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::vector<TextRow> with(std::vector<TextRow> rows, const TextRow& extra) {
    rows.push_back(extra);
    return rows;
}

struct LayoutCase {
    const char* name;
    std::vector<TextRow> rows;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class CombinedLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(CombinedLayoutTest, GivesTheTableAndTheLinesOfThePlanOnTheMaps) {
    const LayoutCase& c = GetParam();
    const ExpectedRun expected = expected_run(c.rows, table_path);
    const CombinedLayout layout = combined_layout(labels_of(c.rows));
    EXPECT_EQ(laid_out_text(layout, c.rows), expected_table_text(expected.rows));
    EXPECT_EQ(missing_component_lines(layout, table_path), joined_lines(expected.problem_lines));
}

INSTANTIATE_TEST_SUITE_P(
    Tables, CombinedLayoutTest,
    ::testing::Values(
        LayoutCase{"FullAtlasTable", atlas_rows()},
        LayoutCase{"NoExcludedLabels", without(atlas_rows(), expected_excluded_labels())},
        LayoutCase{"CcAlreadyPresent", with(atlas_rows(), {"CC", "0.9", "7"})},
        LayoutCase{"CcBeforeItsParts",
                   [] {
                       std::vector<TextRow> rows{{"CC", "0.9", "7"}};
                       for (const TextRow& row : atlas_rows()) rows.push_back(row);
                       return rows;
                   }()},
        LayoutCase{"PlicRMissing", without(atlas_rows(), {"PLIC-R"})},
        LayoutCase{"LaterRowOfAComponentReplacesTheFirst", with(atlas_rows(), {"GCC", "0.7", "9"})},
        LayoutCase{"LookUpLabelAverageFa", with(atlas_rows(), {"AverageFA", "0.3", "5"})},
        LayoutCase{"ExcludedLabelTwice", with(atlas_rows(), {"ML-R", "0.1", "1"})},
        LayoutCase{"NotANumberAndZeroCounts",
                   with(with(without(atlas_rows(), {"SS-L", "SS-R"}), {"SS-L", "nan", "0"}),
                        {"SS-R", "0.5", "0"})},
        LayoutCase{"OnlyUnrelatedLabels", {{"AverageFA", "0.45", "1000"}, {"MCP", "0.5", "3"}}},
        LayoutCase{"EmptyTable", {}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// A cohort lays out its tables once and combines every subject's values by that layout.
TEST(CombinedLayout, OneLayoutServesEveryTableOfTheSameRows) {
    const std::vector<TextRow> first = atlas_rows();
    std::vector<TextRow> second = first;
    for (std::size_t k = 0; k < second.size(); ++k) {
        second[k].average = "0." + std::to_string(7000 - 97 * static_cast<int>(k));
        second[k].n_voxels = std::to_string(11 + 13 * k);
    }
    const CombinedLayout layout = combined_layout(labels_of(first));
    EXPECT_EQ(laid_out_text(layout, first),
              expected_table_text(expected_run(first, table_path).rows));
    EXPECT_EQ(laid_out_text(layout, second),
              expected_table_text(expected_run(second, table_path).rows));
}

}  // namespace
