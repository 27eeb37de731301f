#include "combination_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "expected_tables.h"

namespace {

const std::string table_path = "subject.csv";

RoiMaps maps_of(const std::vector<TextRow>& rows) {
    RoiMaps maps;
    for (const TextRow& row : rows) {
        maps.averages[row.label] = static_cast<float>(std::strtod(row.average.c_str(), nullptr));
        maps.voxel_counts[row.label] =
            static_cast<float>(std::strtod(row.n_voxels.c_str(), nullptr));
    }
    return maps;
}

std::string joined_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

struct PlanRun {
    RoiMaps maps;
    std::string progress;
    std::string problems;
};

PlanRun run_plan(const std::vector<TextRow>& rows) {
    PlanRun run{maps_of(rows), "", ""};
    std::ostringstream progress;
    std::ostringstream problems;
    apply_combination_plan(run.maps, table_path, progress, problems);
    run.progress = progress.str();
    run.problems = problems.str();
    return run;
}

struct PlanCase {
    const char* name;
    std::vector<TextRow> rows;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class CombinationPlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(CombinationPlan, RemovesCombinesAndReportsAsExpected) {
    const PlanCase& c = GetParam();
    const ExpectedRun expected = expected_run(c.rows, table_path);

    const PlanRun run = run_plan(c.rows);

    LabelValues averages;
    LabelValues voxel_counts;
    for (const auto& [label, values] : expected.rows) {
        averages[label] = values.first;
        voxel_counts[label] = values.second;
    }
    EXPECT_EQ(run.maps.averages, averages);
    EXPECT_EQ(run.maps.voxel_counts, voxel_counts);
    EXPECT_EQ(run.progress, joined_lines(expected.progress_lines));
    EXPECT_EQ(run.problems, joined_lines(expected.problem_lines));
}

std::vector<TextRow> with(std::vector<TextRow> rows, const TextRow& extra) {
    rows.push_back(extra);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, CombinationPlan,
    ::testing::Values(
        PlanCase{"FullAtlasTable", atlas_rows()},
        PlanCase{"NoExcludedLabels", without(atlas_rows(), expected_excluded_labels())},
        PlanCase{"CcAlreadyPresent", with(atlas_rows(), {"CC", "0.9", "7"})},
        PlanCase{"PlicRMissing", without(atlas_rows(), {"PLIC-R"})},
        PlanCase{"OnlyUnrelatedLabels", {{"AverageFA", "0.45", "1000"}, {"MCP", "0.5", "3"}}},
        PlanCase{"EmptyTable", {}}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

TEST(CombinationPlanOnAtlas, DropsTheEightAndAddsTheTwentyFour) {
    const PlanRun run = run_plan(atlas_rows());

    for (const char* label : {"ML-R", "ML-L", "ICP-R", "ICP-L", "SCP-R", "SCP-L", "CP-R", "CP-L"}) {
        EXPECT_EQ(run.maps.averages.count(label), 0u) << label;
        EXPECT_EQ(run.maps.voxel_counts.count(label), 0u) << label;
    }
    for (const char* label : {"IC-R", "IC-L", "ALIC", "PLIC", "RLIC", "IC",  "CR-R", "CC",
                              "CR-L", "ACR",  "SCR",  "PCR",  "CR",   "CST", "PTR",  "SS",
                              "EC",   "CGC",  "CGH",  "SLF",  "SFO",  "IFO", "FXST", "UNC"}) {
        EXPECT_EQ(run.maps.averages.count(label), 1u) << label;
        EXPECT_EQ(run.maps.voxel_counts.count(label), 1u) << label;
    }
    // 48 atlas labels and "AverageFA", less 8, plus 24.
    EXPECT_EQ(run.maps.averages.size(), 65u);
    EXPECT_EQ(run.maps.voxel_counts.size(), 65u);
    EXPECT_EQ(run.maps.averages.at("AverageFA"), 0.4523f);
    EXPECT_EQ(run.maps.voxel_counts.at("AverageFA"), 131072.0f);
    EXPECT_EQ(run.problems, "");
}

TEST(CombinationPlanOnAtlas, KeepsACcThatTheTableAlreadyHolds) {
    const PlanRun run = run_plan(with(atlas_rows(), {"CC", "0.9", "7"}));

    EXPECT_EQ(run.maps.averages.at("CC"), 0.9f);
    EXPECT_EQ(run.maps.voxel_counts.at("CC"), 7.0f);
    EXPECT_NE(run.progress.find(" Averaging BCC GCC SCC\n"), std::string::npos);
}

TEST(CombinationPlanOnAtlas, MissingComponentSkipsEveryTractThatNeedsIt) {
    const PlanRun run = run_plan(without(atlas_rows(), {"PLIC-R"}));

    EXPECT_EQ(run.problems,
              "cannot compute tract 'IC-R': label 'PLIC-R' is missing from ROI table "
              "'subject.csv'\n"
              "cannot compute tract 'PLIC': label 'PLIC-R' is missing from ROI table "
              "'subject.csv'\n"
              "cannot compute tract 'IC': label 'PLIC-R' is missing from ROI table "
              "'subject.csv'\n");
    for (const char* label : {"IC-R", "PLIC", "IC"}) {
        EXPECT_EQ(run.maps.averages.count(label), 0u) << label;
        EXPECT_EQ(run.maps.voxel_counts.count(label), 0u) << label;
    }
    EXPECT_EQ(run.maps.averages.count("IC-L"), 1u);
    EXPECT_EQ(std::count(run.progress.begin(), run.progress.end(), '\n'), 24);
}

// With these values the mean over the six sub-regions, summed in step order, differs in its
// last bit from the mean of the two halves "IC-R" and "IC-L".
TEST(CombinationPlanOnAtlas, IcIsAveragedFromTheSixSubRegions) {
    std::vector<TextRow> rows =
        without(atlas_rows(), {"ALIC-R", "PLIC-R", "RLIC-R", "ALIC-L", "PLIC-L", "RLIC-L"});
    rows.push_back({"ALIC-R", "0.5249", "2266"});
    rows.push_back({"PLIC-R", "0.4839", "795"});
    rows.push_back({"RLIC-R", "0.8704", "2225"});
    rows.push_back({"ALIC-L", "0.8804", "1636"});
    rows.push_back({"PLIC-L", "0.3467", "959"});
    rows.push_back({"RLIC-L", "0.3484", "2152"});

    const PlanRun run = run_plan(rows);

    EXPECT_EQ(run.maps.averages.at("IC"), 0.601349652f);
    EXPECT_EQ(run.maps.voxel_counts.at("IC"), 10033.0f);
    const float right = run.maps.averages.at("IC-R") * run.maps.voxel_counts.at("IC-R");
    const float left = run.maps.averages.at("IC-L") * run.maps.voxel_counts.at("IC-L");
    const float halves =
        (right + left) / (run.maps.voxel_counts.at("IC-R") + run.maps.voxel_counts.at("IC-L"));
    EXPECT_EQ(halves, 0.601349533f);
}

}  // namespace
