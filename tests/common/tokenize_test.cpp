#include "common/tokenize.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct SplitCase {
    const char* name;
    std::string text;
    std::string delimiters;
    std::vector<std::string> fields;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }

class TokenizeTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(TokenizeTest, YieldsTheMaximalRunsAndLeavesTheRestUntouched) {
    const SplitCase& c = GetParam();
    Fields fields;
    fields.fill("untouched");
    const int count = tokenize(c.text, fields, c.delimiters);
    ASSERT_EQ(count, static_cast<int>(c.fields.size()));
    for (std::size_t k = 0; k < c.fields.size(); ++k) EXPECT_EQ(fields[k], c.fields[k]) << k;
    for (std::size_t k = c.fields.size(); k < fields.size(); ++k) {
        EXPECT_EQ(fields[k], "untouched") << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TokenizeTest,
    ::testing::Values(
        SplitCase{"Empty", "", ",", {}}, SplitCase{"OnlyDelimiters", ",,,", ",", {}},
        SplitCase{"Plain", "a,b,c", ",", {"a", "b", "c"}},
        SplitCase{"EdgesAndRuns", ",a,,b,", ",", {"a", "b"}},
        SplitCase{"EmptyCellShiftsLeft", "Label,,5,7", ",", {"Label", "5", "7"}},
        SplitCase{"BlanksKept", " a , b ", ",", {" a ", " b "}},
        SplitCase{"CarriageReturnKept", "a,b\r", ",", {"a", "b\r"}},
        SplitCase{"TwelveFieldsStopAtNine",
                  "1,2,3,4,5,6,7,8,9,10,11,12",
                  ",",
                  {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        SplitCase{
            "ExactlyNine", "1,2,3,4,5,6,7,8,9", ",", {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        SplitCase{"Eight", "1,2,3,4,5,6,7,8", ",", {"1", "2", "3", "4", "5", "6", "7", "8"}},
        SplitCase{"CommaIsTextForTabs", "a\tb,c", "\t", {"a", "b,c"}},
        SplitCase{"LeadingAndDoubleTabs", "\t1\t\tRegionA\tx", "\t", {"1", "RegionA", "x"}},
        SplitCase{"MixedSetRunIsOneSeparator", "a\t,\tb,c", "\t,", {"a", "b", "c"}},
        SplitCase{
            "NulIsOrdinaryByte", std::string("a\0b,c", 5), ",", {std::string("a\0b", 3), "c"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

}  // namespace
