/*
 * Checks tracts::wt_avg_roi_values bit for bit, both for the mean it writes and for the label it
 * reports as absent. Each case carries a small table, which maps_of turns into a RoiMaps, and a
 * separate list of labels to combine. The result struct starts at -1 in both fields, so a test can
 * tell a written result from an untouched one. One suite covers lists whose labels are all
 * present, the other lists with a gap.
 */
#include "weighted_average.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

struct Component {
    std::string label;
    float average;
    // A float, like the running total, so whole counts are exact only up to 2^24.
    float n_voxels;
};

struct AverageCase {
    const char* name;
    std::vector<Component> table;
    // Kept apart from the table because the order and repeats of this list affect the result.
    std::vector<std::string> labels;
    float average;  // NaN when the mean must be not-a-number
    float n_voxels;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AverageCase; failures then show the case name.
void PrintTo(const AverageCase& c, std::ostream* os) { *os << c.name; }

// Copying with memcpy reads the representation without breaking aliasing rules. Comparing words is
// stricter than ==, which takes 0.0f and -0.0f as equal.
std::uint32_t bits(float value) {
    std::uint32_t word;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

RoiMaps maps_of(const std::vector<Component>& table) {
    RoiMaps maps;
    // Assignment through the key means that a label repeated in a table would keep only its last
    // row.
    for (const Component& c : table) maps[c.label] = RoiStat{c.average, c.n_voxels};
    return maps;
}

const float nan = std::numeric_limits<float>::quiet_NaN();
// From here neighbouring floats lie 2 apart, so adding 1 is a tie that goes to the even neighbour,
// 2^24 itself.
const float two_to_24 = 16777216.0f;

class WeightedAverage : public ::testing::TestWithParam<AverageCase> {};

TEST_P(WeightedAverage, SumsInFloatInListOrder) {
    const AverageCase& c = GetParam();
    const RoiMaps maps = maps_of(c.table);
    RoiStat combined{-1.0f, -1.0f};

    const auto missing = tracts::wt_avg_roi_values(maps, combined, c.labels);

    EXPECT_FALSE(missing.has_value());
    // NaN equals nothing, itself included, and its sign and payload are left open, so only its
    // kind is tested.
    if (std::isnan(c.average)) {
        EXPECT_TRUE(std::isnan(combined.mean)) << combined.mean;
    } else {
        EXPECT_EQ(bits(combined.mean), bits(c.average))
            << combined.mean << " instead of " << c.average;
    }
    EXPECT_EQ(bits(combined.n_voxels), bits(c.n_voxels))
        << combined.n_voxels << " instead of " << c.n_voxels;
}

// TwoComponents expects (0.4 * 100 + 0.6 * 300) / 400 = 0.55. With One and Two ahead of Big, 1 + 1
// = 2 is added in one exact step, giving 16777218. Case names become test names, so they must be
// unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, WeightedAverage,
    ::testing::Values(
        AverageCase{
            "TwoComponents", {{"A", 0.4f, 100}, {"B", 0.6f, 300}}, {"A", "B"}, 0.550000012f, 400},
        AverageCase{"ThreeComponents",
                    {{"A", 0.4f, 100}, {"B", 0.6f, 300}, {"C", 0.5f, 200}},
                    {"A", "B", "C"},
                    0.533333361f,
                    600},
        AverageCase{"ZeroVoxelsChangeNeitherSum",
                    {{"A", 0.4f, 100}, {"B", 0.6f, 300}, {"Z", 0.9f, 0}},
                    {"A", "B", "Z"},
                    0.550000012f,
                    400},
        AverageCase{"NanAverageWithZeroVoxelsMakesTheMeanNan",
                    {{"A", 0.4f, 100}, {"B", 0.6f, 300}, {"N", nan, 0}},
                    {"A", "B", "N"},
                    nan,
                    400},
        AverageCase{
            "AllZeroVoxelsGiveNanOverZero", {{"A", 0.4f, 0}, {"B", 0.6f, 0}}, {"A", "B"}, nan, 0},
        // 2^24 + 1 rounds back to 2^24 in float, and then again: a wider running total
        // would end at 2^24 + 2 and give a different mean.
        AverageCase{"EveryStepRoundsToFloat",
                    {{"Big", 0.0f, two_to_24}, {"One", 1.0f, 1}, {"Two", 1.0f, 1}},
                    {"Big", "One", "Two"},
                    std::ldexp(1.0f, -23),
                    two_to_24},
        AverageCase{"OrderOfTheListDecides",
                    {{"Big", 0.0f, two_to_24}, {"One", 1.0f, 1}, {"Two", 1.0f, 1}},
                    {"One", "Two", "Big"},
                    2.0f / 16777218.0f,
                    16777218.0f},
        AverageCase{"RepeatedLabelCountsTwice", {{"A", 0.25f, 4}}, {"A", "A", "A"}, 0.25f, 12}),
    [](const ::testing::TestParamInfo<AverageCase>& info) { return std::string(info.param.name); });

struct MissingCase {
    const char* name;
    std::vector<Component> table;
    std::vector<std::string> labels;
    // The first absent label in list order, spelled as in the list.
    std::string missing;
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class MissingComponent : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingComponent, ReportsTheFirstAbsentLabelAndWritesNothing) {
    const MissingCase& c = GetParam();
    const RoiMaps maps = maps_of(c.table);
    RoiStat combined{-1.0f, -1.0f};

    const auto missing = tracts::wt_avg_roi_values(maps, combined, c.labels);

    // Must be an ASSERT: the next line dereferences the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(*missing, c.missing);
    EXPECT_EQ(combined.mean, -1.0f);
    EXPECT_EQ(combined.n_voxels, -1.0f);
}

// In SecondOfThree, A is found before X fails, so a partial sum must not reach the result; Y is
// absent too but goes unreported.
INSTANTIATE_TEST_SUITE_P(
    Cases, MissingComponent,
    ::testing::Values(
        MissingCase{"SecondOfThree", {{"A", 0.4f, 100}}, {"A", "X", "Y"}, "X"},
        MissingCase{"Last", {{"A", 0.4f, 100}, {"B", 0.6f, 300}}, {"A", "B", "Z"}, "Z"},
        MissingCase{
            "CaseMatters", {{"ACR", 0.4f, 100}, {"BCC", 0.6f, 300}}, {"acr", "BCC"}, "acr"}),
    [](const ::testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

}  // namespace
