#include "tracts/combination_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "console_report.h"
#include "plan_files.h"
#include "tracts/combined_table_writer.h"
#include "tracts/subject_table_reader.h"

namespace {

const std::string table_path = "subject.csv";

RoiMaps maps_of(const std::string& table) {
    RoiMaps maps;
    tracts::map_table_text(table, maps);
    return maps;
}

struct PlanRun {
    RoiMaps maps;
    std::string progress;
    std::string problems;
};

PlanRun run_plan(RoiMaps maps) {
    PlanRun run{std::move(maps), "", ""};
    std::ostringstream progress;
    std::ostringstream problems;
    TractmergeConsole console(progress, problems);
    tracts::apply_combination_plan(run.maps, table_path, console);
    run.progress = progress.str();
    run.problems = problems.str();
    return run;
}

PlanRun run_plan(const std::string& table) { return run_plan(maps_of(table)); }

// A small table, its components written as floats, and one tract worked out by hand. Every
// other step lacks a component and inserts nothing.
struct HandCase {
    const char* name;
    std::vector<std::pair<std::string, std::pair<float, float>>> rows;  // label, (mean, count)
    std::string tract;
    float average;  // NaN when the mean must be not-a-number
    float n_voxels;
};

void PrintTo(const HandCase& c, std::ostream* os) { *os << c.name; }

class CombinationPlanByHand : public ::testing::TestWithParam<HandCase> {};

TEST_P(CombinationPlanByHand, GivesTheTractItsWeightedMeanAndTotal) {
    const HandCase& c = GetParam();
    RoiMaps maps;
    for (const auto& [label, values] : c.rows) maps[label] = RoiStat{values.first, values.second};

    const PlanRun run = run_plan(maps);

    ASSERT_EQ(run.maps.count(c.tract), 1u) << run.problems;
    const RoiStat& tract = run.maps.at(c.tract);
    if (std::isnan(c.average)) {
        EXPECT_TRUE(std::isnan(tract.mean)) << tract.mean;
    } else {
        EXPECT_EQ(tract.mean, c.average);
    }
    EXPECT_EQ(tract.n_voxels, c.n_voxels);
    // The components stay, and the tract is the only label added.
    EXPECT_EQ(run.maps.size(), c.rows.size() + 1);
    EXPECT_EQ(std::count(run.problems.begin(), run.problems.end(), '\n'), 23) << run.problems;
}

const float nan = std::nanf("");

// 0.2f is 0.200000003; times 3 it is 0.600000009, which rounds to 0.6f (0.600000024), and
// 0.6f times 1 is 0.6f. Their sum is twice 0.6f, which is 1.2f (1.20000005), exactly, and a
// quarter of it is 0.3f (0.300000012), exactly.
//
// 0.4f * 100 is 40.0000006 and rounds to 40; 0.6f * 300 is 180.000007 and rounds to 180. The
// sum 220 over 400 is the float nearest 0.55, 0.550000012. A third component of 0.5 * 200 adds
// 100 exactly: 320 over 600 is the float nearest 0.5333..., 0.533333361.
//
// BCC, GCC and SCC of 1, 2^-24 and -2^-24, one voxel each: 1 + 2^-24 lies halfway between 1 and
// the next float, 1 + 2^-23, and rounds to the even 1; taking 2^-24 off again gives 1 - 2^-24,
// a float, and a third of it, 5592405 * 2^-24 = 0.333333313, is one too. Had SCC come before
// GCC, or the two small ones before BCC, the sum would be 1 and the mean 0.333333343.
//
// Zero voxels add 0 to both sums: 0.3f * 5 is 1.50000006, which rounds to 1.5, and 1.5 over 5
// is 0.3f again. With no voxels at all the mean is 0 over 0, not-a-number.
INSTANTIATE_TEST_SUITE_P(
    Cases, CombinationPlanByHand,
    ::testing::Values(
        HandCase{"TwoComponents", {{"ALIC-L", {0.2f, 3}}, {"ALIC-R", {0.6f, 1}}}, "ALIC", 0.3f, 4},
        HandCase{"TwoComponentsRoundedProducts",
                 {{"PTR-L", {0.4f, 100}}, {"PTR-R", {0.6f, 300}}},
                 "PTR",
                 0.550000012f,
                 400},
        HandCase{"ThreeComponentsInTableOrder",
                 {{"BCC", {0.4f, 100}}, {"GCC", {0.6f, 300}}, {"SCC", {0.5f, 200}}},
                 "CC",
                 0.533333361f,
                 600},
        HandCase{"SummedInTableOrder",
                 {{"BCC", {1.0f, 1}}, {"GCC", {0x1p-24f, 1}}, {"SCC", {-0x1p-24f, 1}}},
                 "CC",
                 0.333333313f,
                 3},
        HandCase{"ZeroVoxelsChangeNeitherSum",
                 {{"UNC-L", {0.7f, 0}}, {"UNC-R", {0.3f, 5}}},
                 "UNC",
                 0.3f,
                 5},
        HandCase{"NoVoxelsAtAll", {{"SS-L", {0.5f, 0}}, {"SS-R", {0.25f, 0}}}, "SS", nan, 0}),
    [](const ::testing::TestParamInfo<HandCase>& info) { return std::string(info.param.name); });

// atlas_table_combined.csv, worked out from atlas_table.csv by hand, each mean the components'
// sum of average times count over their total count, written to six significant digits
// (every one but CST's is exact in decimal, and in float near enough to be written so):
//   IC-R  (0.6*50 + 0.79*150 + 0.78*200) / 400 = 304.5 / 400 = 0.76125
//   IC-L  (0.66*750 + 0.58*250 + 0.51*600) / 1600 = 946 / 1600 = 0.59125
//   ALIC  (0.66*750 + 0.6*50) / 800 = 525 / 800 = 0.65625
//   PLIC  (0.58*250 + 0.79*150) / 400 = 263.5 / 400 = 0.65875
//   RLIC  (0.51*600 + 0.78*200) / 800 = 462 / 800 = 0.5775
//   IC    (304.5 + 946) / 2000 = 0.62525, from the six sub-regions
//   CR-R  (0.77*150 + 0.56*250 + 0.29*600) / 1000 = 429.5 / 1000 = 0.4295
//   CC    (0.62*300 + 0.7*500 + 0.75*200) / 1000 = 686 / 1000 = 0.686
//   CR-L  (0.35*50 + 0.85*750 + 0.73*200) / 1000 = 801 / 1000 = 0.801
//   ACR   (0.35*50 + 0.77*150) / 200 = 133 / 200 = 0.665
//   SCR   (0.85*750 + 0.56*250) / 1000 = 777.5 / 1000 = 0.7775
//   PCR   (0.73*200 + 0.29*600) / 800 = 320 / 800 = 0.4
//   CR    (429.5 + 801) / 2000 = 0.61525, from the six sub-regions
//   CST   (0.5*700001 + 0.25*650003) / 1350004 = 512501.25 / 1350004 = 0.3796294...,
//         written 0.379629; the count 1350004 is written 1.35e+06
//   PTR   (0.44*30 + 0.36*10) / 40 = 16.8 / 40 = 0.42
//   SS    (0.45*120 + 0.55*80) / 200 = 98 / 200 = 0.49
//   EC    (0.32*70 + 0.42*130) / 200 = 77 / 200 = 0.385
//   CGC   (0.61*45 + 0.57*55) / 100 = 58.8 / 100 = 0.588
//   CGH   (0.24*12 + 0.28*13) / 25 = 6.52 / 25 = 0.2608
//   SLF   (0.46*300 + 0.43*200) / 500 = 224 / 500 = 0.448
//   SFO   (0.37*6 + 0.27*14) / 20 = 6 / 20 = 0.3
//   IFO   (0.48*150 + 0.52*100) / 250 = 124 / 250 = 0.496
//   FXST  (0.34*9 + 0.39*16) / 25 = 9.3 / 25 = 0.372
//   UNC   (0.63*35 + 0.59*15) / 50 = 30.9 / 50 = 0.618
// ML-R, ML-L, ICP-R, ICP-L, SCP-R, SCP-L, CP-R and CP-L are gone; AverageFA, MCP, PCT, FX and
// every component pass through as they were.
struct TableCase {
    const char* name;
    std::string input;
    std::string table;     // as the writer writes the maps afterwards
    std::string problems;  // of the plan
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class CombinationPlanOnTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(CombinationPlanOnTable, LeavesTheTableWorkedOutByHand) {
    const TableCase& c = GetParam();

    const PlanRun run = run_plan(c.input);

    EXPECT_EQ(tracts::combined_table_text(run.maps), c.table);
    EXPECT_EQ(run.progress, plan_file("plan_progress.txt"));
    EXPECT_EQ(run.problems, c.problems);
}

const std::vector<std::string> excluded = {"ML-R",  "ML-L",  "ICP-R", "ICP-L",
                                           "SCP-R", "SCP-L", "CP-R",  "CP-L"};

INSTANTIATE_TEST_SUITE_P(
    Tables, CombinationPlanOnTable,
    ::testing::Values(
        TableCase{"FullAtlasTable", plan_file("atlas_table.csv"),
                  plan_file("atlas_table_combined.csv"), ""},
        TableCase{"NoExcludedLabels", without_rows(plan_file("atlas_table.csv"), excluded),
                  plan_file("atlas_table_combined.csv"), ""},
        TableCase{"CcAlreadyPresent", plan_file("atlas_table.csv") + "CC,0.9,7\n",
                  with_row(plan_file("atlas_table_combined.csv"), "CC", "CC,0.9,7"), ""},
        TableCase{
            "PlicRMissing", without_rows(plan_file("atlas_table.csv"), {"PLIC-R"}),
            without_rows(plan_file("atlas_table_combined.csv"), {"PLIC-R", "IC-R", "PLIC", "IC"}),
            "cannot compute tract 'IC-R': label 'PLIC-R' is missing from ROI table "
            "'subject.csv'\n"
            "cannot compute tract 'PLIC': label 'PLIC-R' is missing from ROI table "
            "'subject.csv'\n"
            "cannot compute tract 'IC': label 'PLIC-R' is missing from ROI table "
            "'subject.csv'\n"},
        TableCase{"OnlyUnrelatedLabels", "Tract,Average,nVoxels\nAverageFA,0.45,1000\nMCP,0.5,3\n",
                  "Tract,Average,nVoxels\nAverageFA,0.45,1000\nMCP,0.5,3\n",
                  no_component_problems(table_path)},
        TableCase{"EmptyTable", "", "Tract,Average,nVoxels\n", no_component_problems(table_path)}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

TEST(CombinationPlanOnAtlas, DropsTheEightAndAddsTheTwentyFour) {
    const PlanRun run = run_plan(plan_file("atlas_table.csv"));

    for (const char* label : {"ML-R", "ML-L", "ICP-R", "ICP-L", "SCP-R", "SCP-L", "CP-R", "CP-L"}) {
        EXPECT_EQ(run.maps.count(label), 0u) << label;
    }
    for (const char* label : {"IC-R", "IC-L", "ALIC", "PLIC", "RLIC", "IC",  "CR-R", "CC",
                              "CR-L", "ACR",  "SCR",  "PCR",  "CR",   "CST", "PTR",  "SS",
                              "EC",   "CGC",  "CGH",  "SLF",  "SFO",  "IFO", "FXST", "UNC"}) {
        EXPECT_EQ(run.maps.count(label), 1u) << label;
    }
    // 48 atlas labels and "AverageFA", less 8, plus 24.
    EXPECT_EQ(run.maps.size(), 65u);
    EXPECT_EQ(run.maps.at("AverageFA").mean, 0.4523f);
    EXPECT_EQ(run.maps.at("AverageFA").n_voxels, 131072.0f);
    EXPECT_EQ(run.problems, "");
}

TEST(CombinationPlanOnAtlas, KeepsACcThatTheTableAlreadyHolds) {
    const PlanRun run = run_plan(plan_file("atlas_table.csv") + "CC,0.9,7\n");

    EXPECT_EQ(run.maps.at("CC").mean, 0.9f);
    EXPECT_EQ(run.maps.at("CC").n_voxels, 7.0f);
    EXPECT_NE(run.progress.find(" Averaging BCC GCC SCC\n"), std::string::npos);
}

TEST(CombinationPlanOnAtlas, MissingComponentSkipsEveryTractThatNeedsIt) {
    const PlanRun run = run_plan(without_rows(plan_file("atlas_table.csv"), {"PLIC-R"}));

    EXPECT_EQ(run.problems,
              "cannot compute tract 'IC-R': label 'PLIC-R' is missing from ROI table "
              "'subject.csv'\n"
              "cannot compute tract 'PLIC': label 'PLIC-R' is missing from ROI table "
              "'subject.csv'\n"
              "cannot compute tract 'IC': label 'PLIC-R' is missing from ROI table "
              "'subject.csv'\n");
    for (const char* label : {"IC-R", "PLIC", "IC"}) {
        EXPECT_EQ(run.maps.count(label), 0u) << label;
    }
    EXPECT_EQ(run.maps.count("IC-L"), 1u);
    EXPECT_EQ(std::count(run.progress.begin(), run.progress.end(), '\n'), 24);
}

// With these values the mean over the six sub-regions, summed in step order, differs in its
// last bit from the mean of the two halves "IC-R" and "IC-L".
TEST(CombinationPlanOnAtlas, IcIsAveragedFromTheSixSubRegions) {
    const std::string table =
        without_rows(plan_file("atlas_table.csv"),
                     {"ALIC-R", "PLIC-R", "RLIC-R", "ALIC-L", "PLIC-L", "RLIC-L"}) +
        "ALIC-R,0.5249,2266\n"
        "PLIC-R,0.4839,795\n"
        "RLIC-R,0.8704,2225\n"
        "ALIC-L,0.8804,1636\n"
        "PLIC-L,0.3467,959\n"
        "RLIC-L,0.3484,2152\n";

    const PlanRun run = run_plan(table);

    EXPECT_EQ(run.maps.at("IC").mean, 0.601349652f);
    EXPECT_EQ(run.maps.at("IC").n_voxels, 10033.0f);
    const RoiStat& ic_r = run.maps.at("IC-R");
    const RoiStat& ic_l = run.maps.at("IC-L");
    const float right = ic_r.mean * ic_r.n_voxels;
    const float left = ic_l.mean * ic_l.n_voxels;
    const float halves = (right + left) / (ic_r.n_voxels + ic_l.n_voxels);
    EXPECT_EQ(halves, 0.601349533f);
}

}  // namespace
