/*
 * Runs roi::read_label_table on small files written to a temporary folder and checks what it
 * returns, what it warns of and how it refuses. Parameterised cases hold raw file content: one
 * suite compares the entries or the error message, the other the values and the warning text. PATH
 * in an expected message gives way to the real path, which is known only once the temporary folder
 * exists. Single tests at the end cover the warnings of a refused file, a long file and a missing
 * one.
 */
#include "roi/label_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "common/run_error.h"
#include "run_program.h"
#include "temp_folder.h"

namespace {

// Pairs a value with its label so that one comparison covers both; the table itself keeps them in
// two parallel vectors.
struct Entry {
    std::int32_t value;
    std::string label;
    bool operator==(const Entry& other) const {
        return value == other.value && label == other.label;
    }
};

// An empty `error` marks a file that must be accepted. When it is set, `entries` is not looked at.
struct LookUpCase {
    const char* name;
    std::string content;
    std::vector<Entry> entries;  // when the file is accepted
    std::string error;           // the message, with PATH for the file's path, when refused
};

// Replaces the first PATH only, which is enough for a single error message. Text without it, such
// as "Wrong table format. Only found 2", comes back unchanged.
std::string with_path(std::string text, const std::string& path) {
    const auto at = text.find("PATH");
    if (at != std::string::npos) text.replace(at, 4, path);
    return text;
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LookUpCase& c, std::ostream* out) { *out << c.name; }

class LookUpTableTest : public ::testing::TestWithParam<LookUpCase> {};

// Both outcomes run through one body. A file accepted against expectation fails at the check that
// `error` is empty, and one refused against expectation fails in the handler, where the message is
// compared with an empty string.
TEST_P(LookUpTableTest, ReadsEntriesInFileOrderOrRefusesTheFile) {
    const LookUpCase& c = GetParam();
    const TempFolder temp("lut");
    const std::string path = temp.path() + "/lut.txt";
    write_file(path, c.content);
    // Required by the call but not checked here: a case such as "abc" read as 0 is about the
    // entries, and LookUpWarningTest checks the text of warnings.
    roi::WarningLines warnings;
    try {
        const LabelTable table = roi::read_label_table(path, warnings);
        ASSERT_EQ(c.error, "") << "accepted a file that must be refused";
        // Both sizes are asserted, not just expected, because the loop below indexes the two
        // vectors up to the expected count.
        ASSERT_EQ(table.size(), c.entries.size());
        ASSERT_EQ(table.labels.size(), c.entries.size());
        // "Read a total of N labels" counts the whole-skeleton row with the entries.
        EXPECT_EQ(table.n_labels(), static_cast<int>(c.entries.size()) + 1);
        for (std::size_t k = 0; k < c.entries.size(); ++k) {
            EXPECT_EQ((Entry{table.values[k], table.labels[k]}), c.entries[k]) << k;
        }
    } catch (const RunError& error) {
        EXPECT_EQ(error.what(), with_path(c.error, path));
    }
}

// Runs of tabs count as one separator, so "\t1\t\tA\t\t\tx\t" still has three fields, while a
// blank line has none and is refused even at the end. A carriage return before the line feed is no
// field of its own; elsewhere in a line it is an error. The byte-order mark is a separate literal
// because a hex escape takes in every hex digit after it: "\xBF7" would be one escape. The lowest
// value is written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int.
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
        LookUpCase{"DuplicatesKept", "5\tA\tx\n5\tA\tx\n", {{5, "A"}, {5, "A"}}, ""},
        // A byte-order mark before the first value would make atoi's reading of it 0.
        LookUpCase{"ByteOrderMarkSkipped",
                   "\xEF\xBB\xBF"
                   "7\tA\tx\n8\tB\tx\n",
                   {{7, "A"}, {8, "B"}},
                   ""},
        LookUpCase{"ByteOrderMarkOnlyAtTheStart",
                   "1\tA\tx\n\xEF\xBB\xBF"
                   "2\tB\tx\n",
                   {{1, "A"}, {0, "B"}},
                   ""},
        LookUpCase{"CrLfLineEnds", "1\tA\tx\r\n2\tB\tx\r\n", {{1, "A"}, {2, "B"}}, ""},
        LookUpCase{"CrLineEnds",
                   "1\tA\tx\r2\tB\tx\r",
                   {},
                   "cannot read look-up table 'PATH': line 1 holds a carriage return inside the "
                   "line (CR line ends?)"},
        LookUpCase{"CarriageReturnInsideALaterLabel",
                   "1\tA\tx\n2\tB\rC\tx\n",
                   {},
                   "cannot read look-up table 'PATH': line 2 holds a carriage return inside the "
                   "line (CR line ends?)"}),
    [](const ::testing::TestParamInfo<LookUpCase>& info) { return std::string(info.param.name); });

// Labels are not compared in these cases. An empty `warnings` states that nothing may be reported.
struct WarningCase {
    const char* name;
    std::string content;
    std::vector<std::int32_t> values;
    std::string warnings;  // with PATH for the file's path
};

void PrintTo(const WarningCase& c, std::ostream* out) { *out << c.name; }

class LookUpWarningTest : public ::testing::TestWithParam<WarningCase> {};

// Such a line stays in the table with the value 0 instead of being skipped or refused, so `values`
// has one element for every line of the file.
TEST_P(LookUpWarningTest, AValueWithoutLeadingNumberIsReadAsZeroAndTold) {
    const WarningCase& c = GetParam();
    const TempFolder temp("lut");
    const std::string folder = temp.path();
    const std::string path = folder + "/lut.txt";
    write_file(path, c.content);
    roi::WarningLines warnings;
    const LabelTable table = roi::read_label_table(path, warnings);
    EXPECT_EQ(table.values, c.values);
    std::string expected = c.warnings;
    // Each warning names the file, so every PATH has to be replaced, unlike in with_path;
    // OneLineForEachInFileOrder holds three.
    for (auto at = expected.find("PATH"); at != std::string::npos; at = expected.find("PATH", at)) {
        expected.replace(at, 4, path);
    }
    // The whole text is compared, which fixes the order of the warnings and the line feed after
    // each, and rules out extra ones.
    EXPECT_EQ(warnings.text(), expected);
}

// What counts is whether a number can be read at the start, not whether the result is 0. A lone
// sign, a blank or "+x" gives 0 with a warning; "0", "-0" and "+0" give 0 silently, and " 7" and
// "12abc" give 7 and 12 silently. After a byte-order mark the warning quotes 'Value' without the
// mark. No split literal is needed there, since V is not a hex digit.
INSTANTIATE_TEST_SUITE_P(
    Files, LookUpWarningTest,
    ::testing::Values(
        WarningCase{"HeaderLine",
                    "Value\tLabel\tNote\n3\tGCC\tx\n",
                    {0, 3},
                    "warning: look-up table 'PATH': line 1: the value 'Value' does not start "
                    "with a number and is read as 0\n"},
        WarningCase{"CommentedOutEntry",
                    "3\tGCC\tx\n#4\tBCC\tx\n5\tSCC\tx\n",
                    {3, 0, 5},
                    "warning: look-up table 'PATH': line 2: the value '#4' does not start with "
                    "a number and is read as 0\n"},
        WarningCase{"OneLineForEachInFileOrder",
                    "-\tA\tx\n1\tB\tx\n \tC\tx\n+x\tD\tx",
                    {0, 1, 0, 0},
                    "warning: look-up table 'PATH': line 1: the value '-' does not start with "
                    "a number and is read as 0\n"
                    "warning: look-up table 'PATH': line 3: the value ' ' does not start with "
                    "a number and is read as 0\n"
                    "warning: look-up table 'PATH': line 4: the value '+x' does not start with "
                    "a number and is read as 0\n"},
        WarningCase{"HeaderAfterAByteOrderMark",
                    "\xEF\xBB\xBFValue\tLabel\tNote\r\n1\tMCP\tx\r\n",
                    {0, 1},
                    "warning: look-up table 'PATH': line 1: the value 'Value' does not start "
                    "with a number and is read as 0\n"},
        WarningCase{"ZerosAndNumbersWithATailAreNotTold",
                    "0\tA\tx\n-0\tB\tx\n+0\tC\tx\n 7\tD\tx\n12abc\tE\tx\n",
                    {0, 0, 0, 7, 12},
                    ""}),
    [](const ::testing::TestParamInfo<WarningCase>& info) { return std::string(info.param.name); });

TEST(LookUpTable, ARefusedTableWarnsOfNothing) {
    const TempFolder temp("lut");
    const std::string folder = temp.path();
    const std::string path = folder + "/lut.txt";
    write_file(path, "Value\tLabel\tNote\n1\tA\n");
    roi::WarningLines warnings;
    try {
        roi::read_label_table(path, warnings);
        ADD_FAILURE() << "a line of two fields was accepted";
    } catch (const RunError& error) {
        // Both sides are C strings, so EXPECT_STREQ is needed; EXPECT_EQ would compare their
        // addresses.
        EXPECT_STREQ(error.what(), "Wrong table format. Only found 2");
    }
    // Checked after the handler, once the refusal has happened.
    EXPECT_EQ(warnings.text(), "");
}

// Entry k sits at index k - 1, so values[99] is 100 and labels[69] is "R70". The count of 101 is
// the 100 entries plus the whole-skeleton row.
TEST(LookUpTable, EveryLineOfALongFileIsAnEntry) {
    const TempFolder temp("lut");
    const std::string path = temp.path() + "/lut.txt";
    std::string content;
    for (int k = 1; k <= 100; ++k)
        content += std::to_string(k) + "\tR" + std::to_string(k) + "\tx\n";
    write_file(path, content);
    roi::WarningLines warnings;
    const LabelTable table = roi::read_label_table(path, warnings);
    ASSERT_EQ(table.size(), 100u);
    EXPECT_EQ(table.n_labels(), 101);
    EXPECT_EQ(table.values[99], 100);
    EXPECT_EQ(table.labels[69], "R70");
}

TEST(LookUpTable, MissingFileIsAnError) {
    const TempFolder temp("lut");
    // The folder exists but nothing is written at this path, so opening it is what fails.
    const std::string path = temp.path() + "/missing.txt";
    try {
        roi::WarningLines warnings;
        roi::read_label_table(path, warnings);
        FAIL() << "a missing look-up table was accepted";
    } catch (const RunError& error) {
        // The message must end with the system's own text for a missing file, so the cause has to
        // be taken from the failed open. Wrapping what() in a std::string makes this a comparison
        // of contents.
        EXPECT_EQ(std::string(error.what()),
                  "cannot open look-up table '" + path + "': No such file or directory");
    }
}

}  // namespace
