// The combined table laid out once from an ROI table's labels must be, for the values of any
// table with those rows, what the combination plan makes of that table read into maps as
// tractmerge_exe reads it; the plan on maps is pinned by hand-checked tables of its own.
#include "tracts/combined_layout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "console_report.h"
#include "plan_files.h"
#include "run_program.h"
#include "tracts/combination_plan.h"
#include "tracts/combined_table_writer.h"
#include "tracts/roi_maps.h"
#include "tracts/subject_table_reader.h"

namespace {

const std::string table_path = "subject.csv";

// One data row of an input table, its numbers as the text that the file holds.
struct TextRow {
    std::string label;
    std::string average;
    std::string n_voxels;
};

// The rows of the hand-written atlas table: "AverageFA" and the 48 atlas labels.
std::vector<TextRow> atlas_rows() {
    std::vector<TextRow> rows;
    const std::vector<std::string> lines = split_lines(plan_file("atlas_table.csv"));
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const std::string& line = lines[k];
        const std::string::size_type first = line.find(',');
        const std::string::size_type second = line.find(',', first + 1);
        rows.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1),
                        line.substr(second + 1)});
    }
    return rows;
}

std::vector<TextRow> without(std::vector<TextRow> rows, const std::vector<std::string>& labels) {
    std::vector<TextRow> kept;
    for (const TextRow& row : rows) {
        bool dropped = false;
        for (const std::string& label : labels) dropped = dropped || row.label == label;
        if (!dropped) kept.push_back(row);
    }
    return kept;
}

const std::vector<std::string> excluded_labels{"ML-R",  "ML-L",  "ICP-R", "ICP-L",
                                               "SCP-R", "SCP-L", "CP-R",  "CP-L"};

// What tractmerge_exe's reader, plan and writer make of the rows: the table and the plan's
// problem lines.
struct PlanOnMaps {
    std::string table;
    std::string problems;
};

PlanOnMaps plan_on_maps(const std::vector<TextRow>& rows) {
    std::string text = "Tract,Average,nVoxels\n";
    for (const TextRow& row : rows)
        text += row.label + "," + row.average + "," + row.n_voxels + "\n";
    RoiMaps maps;
    tracts::map_table_text(text, maps);
    std::ostream discarded(nullptr);
    std::ostringstream problems;
    TractmergeConsole console(discarded, problems);
    tracts::apply_combination_plan(maps, table_path, console);
    return {tracts::combined_table_text(maps), problems.str()};
}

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
    std::vector<RoiStat> numbers;
    for (const TextRow& row : rows) numbers.push_back({number(row.average), number(row.n_voxels)});
    return tracts::combined_values_text(layout.labels, tracts::combine_rows(layout, numbers));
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
    const PlanOnMaps expected = plan_on_maps(c.rows);
    const CombinedLayout layout = tracts::combined_layout(labels_of(c.rows));
    EXPECT_EQ(laid_out_text(layout, c.rows), expected.table);
    EXPECT_EQ(tracts::missing_component_lines(layout, table_path), expected.problems);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, CombinedLayoutTest,
    ::testing::Values(
        LayoutCase{"FullAtlasTable", atlas_rows()},
        LayoutCase{"NoExcludedLabels", without(atlas_rows(), excluded_labels)},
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
    const CombinedLayout layout = tracts::combined_layout(labels_of(first));
    EXPECT_EQ(laid_out_text(layout, first), plan_on_maps(first).table);
    EXPECT_EQ(laid_out_text(layout, second), plan_on_maps(second).table);
}

// Rows are taken by position, so numbers of a table with other rows would land under the
// wrong labels.
TEST(CombinedLayout, RefusesRowsThatAreNotOnePerRowOfTheLayout) {
    const CombinedLayout layout = tracts::combined_layout(labels_of(atlas_rows()));
    const std::vector<RoiStat> one_short(atlas_rows().size() - 1, RoiStat{0.5f, 1.0f});
    EXPECT_THROW(tracts::combine_rows(layout, one_short), std::invalid_argument);
}

}  // namespace
