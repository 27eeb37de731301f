#include "label_table.h"

#include <gtest/gtest.h>

#include "run_error.h"
#include "run_program.h"
#include "temp_folder.h"

namespace {

struct Entry {
    std::int32_t value;
    std::string label;
    bool operator==(const Entry& other) const {
        return value == other.value && label == other.label;
    }
};

struct LookUpCase {
    const char* name;
    std::string content;
    std::vector<Entry> entries;  // after entry 0, when the file is accepted
    std::string error;           // the message, with PATH for the file's path, when refused
};

std::string with_path(std::string text, const std::string& path) {
    const auto at = text.find("PATH");
    if (at != std::string::npos) text.replace(at, 4, path);
    return text;
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LookUpCase& c, std::ostream* out) { *out << c.name; }

class LookUpTableTest : public ::testing::TestWithParam<LookUpCase> {};

TEST_P(LookUpTableTest, ReadsEntriesInFileOrderOrRefusesTheFile) {
    const LookUpCase& c = GetParam();
    const TempFolder temp("lut");
    const std::string path = temp.path() + "/lut.txt";
    write_file(path, c.content);
    try {
        const LabelTable table = read_label_table(path);
        ASSERT_EQ(c.error, "") << "accepted a file that must be refused";
        ASSERT_EQ(table.n_labels(), static_cast<int>(c.entries.size()) + 1);
        EXPECT_EQ(table.values[0], 0);
        EXPECT_EQ(table.labels[0], "WholeSkeleton");
        for (std::size_t k = 0; k < c.entries.size(); ++k) {
            EXPECT_EQ((Entry{table.values[k + 1], table.labels[k + 1]}), c.entries[k]) << k;
        }
    } catch (const RunError& error) {
        EXPECT_EQ(error.what(), with_path(c.error, path));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, LookUpTableTest,
    ::testing::Values(
        LookUpCase{"Empty", "", {}, ""},
        LookUpCase{"ThreeFields", "1\tRegionA\tx\n", {{1, "RegionA"}}, ""},
        LookUpCase{"LastLineWithoutLineFeed", "1\tA\tx\n2\tB\tx", {{1, "A"}, {2, "B"}}, ""},
        LookUpCase{"TwoFields", "1\tRegionA\n", {}, "Wrong table format. Only found 2"},
        LookUpCase{"NoTab", "1 RegionA x\n", {}, "Wrong table format. Only found 1"},
        LookUpCase{
            "BlankLineInside", "1\tA\tx\n\n2\tB\tx\n", {}, "Wrong table format. Only found 0"},
        LookUpCase{"BlankLastLine", "1\tA\tx\n\n", {}, "Wrong table format. Only found 0"},
        LookUpCase{"RunsOfTabs", "\t1\t\tA\t\t\tx\t\n", {{1, "A"}}, ""},
        LookUpCase{"BlanksStayInLabel", "3\t Left Tract \tx\n", {{3, " Left Tract "}}, ""},
        LookUpCase{"CarriageReturnInThirdField", "4\tA\tx\r\n", {{4, "A"}}, ""},
        LookUpCase{
            "CarriageReturnMakesNoThirdField", "4\tA\r\n", {}, "Wrong table format. Only found 2"},
        LookUpCase{"ValuesReadLikeAtoi",
                   " 7\tA\tx\n+5\tB\tx\n12abc\tC\tx\nabc\tD\tx\n-3\tE\tx\n",
                   {{7, "A"}, {5, "B"}, {12, "C"}, {0, "D"}, {-3, "E"}},
                   ""},
        LookUpCase{"Int32Limits",
                   "2147483647\tA\tx\n-2147483648\tB\tx\n",
                   {{2147483647, "A"}, {-2147483647 - 1, "B"}},
                   ""},
        LookUpCase{"ValueTooLarge",
                   "1\tA\tx\n2147483648\tB\tx\n",
                   {},
                   "cannot read look-up table 'PATH': line 2: the value is outside the signed "
                   "32-bit range"},
        LookUpCase{"ValueTooSmall",
                   "-2147483649\tB\tx\n",
                   {},
                   "cannot read look-up table 'PATH': line 1: the value is outside the signed "
                   "32-bit range"},
        LookUpCase{"LabelWithComma",
                   "1\tA\tx\n2\tB\tx\n3\tC,D\tx\n",
                   {},
                   "cannot read look-up table 'PATH': line 3: the label holds a comma, which "
                   "would split its table row"},
        LookUpCase{"DuplicatesKept", "5\tA\tx\n5\tA\tx\n", {{5, "A"}, {5, "A"}}, ""}),
    [](const ::testing::TestParamInfo<LookUpCase>& info) { return std::string(info.param.name); });

TEST(LookUpTable, EveryLineOfALongFileIsAnEntry) {
    const TempFolder temp("lut");
    const std::string path = temp.path() + "/lut.txt";
    std::string content;
    for (int k = 1; k <= 100; ++k)
        content += std::to_string(k) + "\tR" + std::to_string(k) + "\tx\n";
    write_file(path, content);
    const LabelTable table = read_label_table(path);
    ASSERT_EQ(table.n_labels(), 101);
    EXPECT_EQ(table.values[100], 100);
    EXPECT_EQ(table.labels[70], "R70");
}

TEST(LookUpTable, MissingFileIsAnError) {
    const TempFolder temp("lut");
    const std::string path = temp.path() + "/missing.txt";
    try {
        read_label_table(path);
        FAIL() << "a missing look-up table was accepted";
    } catch (const RunError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot open look-up table '" + path + "': No such file or directory");
    }
}

}  // namespace
