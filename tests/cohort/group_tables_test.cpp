/*
 * Pins, byte for byte, the CSV text that puts subjects in rows under one common header. A Cells
 * object owns a subject's labels and values, row() wraps it in a GroupRow that only points to
 * them, and group_table_text turns the rows, with the names of any carried columns, into the whole
 * table. The csv_cell cases fix the quoting rule that the table tests then meet in IDs, labels and
 * carried cells.
 */
#include "group_tables/group_tables.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "group_tables/csv_cell.h"

namespace {

// One subject's values as a group table takes them: its labels in byte-wise order, the value
// under each.
struct Cells {
    // The map sorts the labels as std::string compares them, by unsigned byte, so "FX/ST-L" comes
    // before "FXST" ('/' is 0x2F, 'S' is 0x53). Both vectors are filled in one pass, which keeps
    // each value at the index of its label.
    Cells(std::initializer_list<std::pair<const std::string, float>> cells) {
        for (const auto& [label, value] : std::map<std::string, float>(cells)) {
            labels.push_back(label);
            values.push_back(value);
        }
    }
    std::vector<std::string> labels;
    std::vector<float> values;
};

// The row points into cells, so cells must outlive it. Pass a named object: a temporary would be
// gone before the table is built.
GroupRow row(const std::string& id, const Cells& cells) {
    return {id, &cells.labels, &cells.values};
}

struct CellCase {
    const char* text;
    const char* cell;
};

class CsvCellTest : public ::testing::TestWithParam<CellCase> {};

TEST_P(CsvCellTest, QuotesOnlyWhatWouldSplitTheCell) {
    EXPECT_EQ(csv_cell(GetParam().text), GetParam().cell);
}

// A comma, a quote, a line feed or a carriage return causes quoting; blanks, slashes and
// apostrophes do not. Quotes inside are doubled, so a single quote character becomes four: two for
// itself and two around it.
INSTANTIATE_TEST_SUITE_P(
    Cells, CsvCellTest,
    ::testing::Values(CellCase{"ACR-L", "ACR-L"}, CellCase{"FX/ST-R", "FX/ST-R"}, CellCase{"", ""},
                      CellCase{" padded ", " padded "}, CellCase{"a,b", "\"a,b\""},
                      CellCase{"say \"hi\"", "\"say \"\"hi\"\"\""}, CellCase{"\"", "\"\"\"\""},
                      CellCase{"line\nbreak", "\"line\nbreak\""}, CellCase{"cr\r", "\"cr\r\""},
                      CellCase{"it's", "it's"}));

TEST(GroupTableText, HasTheUnionOfLabelsInByteOrderAndEmptyCellsForMissingOnes) {
    const Cells first = {{"FXST", 0.5f}, {"AverageFA", 0.4523f}, {"CC", 1234567.0f}};
    const Cells second = {{"FX/ST-L", 0.25f}, {"AverageFA", 0.45234567f}, {"cc", 2.5e-05f}};
    // Rows keep the order given, s2 before s1; only the columns are sorted. Values have six
    // significant digits, so 1234567 becomes 1.23457e+06. The first subject lacks "cc", the last
    // column, and its line therefore ends in a comma.
    const std::string text = group_table_text({row("s2", first), row("s1", second)});
    EXPECT_EQ(text,
              "subjectID,AverageFA,CC,FX/ST-L,FXST,cc\n"
              "s2,0.4523,1.23457e+06,,0.5,\n"
              "s1,0.452346,,0.25,,2.5e-05\n");
}

TEST(GroupTableText, WritesNotANumberAsTheTablesDo) {
    // The minus sets the NaN's sign bit, which is why the cell reads "-nan" and not "nan".
    const Cells values = {{"Empty", -std::numeric_limits<float>::quiet_NaN()}, {"Full", 150.0f}};
    EXPECT_EQ(group_table_text({row("s1", values)}), "subjectID,Empty,Full\ns1,-nan,150\n");
}

TEST(GroupTableText, QuotesIdsAndLabelsThatWouldSplit) {
    const Cells values = {{"say \"x\"", 1.0f}, {"plain", 2.0f}};
    EXPECT_EQ(group_table_text({row("a,b", values), row("c\"d", values)}),
              "subjectID,plain,\"say \"\"x\"\"\"\n"
              "\"a,b\",2,1\n"
              "\"c\"\"d\",2,1\n");
}

// Carried cells come as they were read, between the ID and the labels, quoted only where CSV
// needs it: a session "01" stays "01", an age stays its text.
TEST(GroupTableText, CarriesEachRowsCellsBesideItsId) {
    const Cells values = {{"CC", 0.5f}, {"AverageFA", 0.25f}};
    const std::vector<std::string> first{"01", "site A", "34", "F"};
    const std::vector<std::string> second{"02", "B,1", "", "\"m\""};
    GroupRow one = row("sub-01", values);
    // The row holds a pointer to the carried cells, so first and second must live until the table
    // is built. Both rows have the same ID and still stay two rows.
    one.carried = &first;
    GroupRow two = row("sub-01", values);
    two.carried = &second;
    EXPECT_EQ(group_table_text({one, two}, {"session", "site", "age", "sex"}),
              "subjectID,session,site,age,sex,AverageFA,CC\n"
              "sub-01,01,site A,34,F,0.25,0.5\n"
              "sub-01,02,\"B,1\",,\"\"\"m\"\"\",0.25,0.5\n");
    // Names of carried columns are quoted like any other cell, and they appear even when there are
    // no rows.
    EXPECT_EQ(group_table_text({}, {"session", "a,b"}), "subjectID,session,\"a,b\"\n");
}

TEST(GroupTableText, WithoutRowsIsTheHeaderAlone) {
    EXPECT_EQ(group_table_text({}), "subjectID\n");
}

}  // namespace
